// YouTubeDownloader: the download folder, the information query with its format list,
// FFmpeg's place, the download with its progress hook and finishing steps, and the
// clean-up of partial files.
#include "downloader/youtube_downloader.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/path.h"
#include "downloader/download_planner.h"
#include "downloader/format_entry.h"
#include "downloader/height_expression.h"
#include "downloader/printed_form.h"
#include "downloader/progress_hook.h"
#include "downloader/video_info.h"
#include "downloader/working_folder.h"
#include "extractor/download_files.h"
#include "extractor/output_template.h"
#include "platform/file_system.h"

namespace mirelune {
namespace {

// The extractor reads a relative or "~" folder by its own rules, so the folder goes in
// absolute, written as plain text of the template.
std::string output_template(const std::string& folder, const platform::FileSystem& files) {
  return join_path(files.path_style(), template_literal(files.absolute_path(folder)),
                   "%(title)s.%(ext)s");
}

void list_video_formats(const Record& metadata, Output& out) {
  const Record* formats = find_formats(metadata);
  if (formats == nullptr) return;
  out.line("Available formats:");
  for (const Record& item : format_list(*formats)) {
    const Record& entry = format_entry(item);
    if (is_none_codec(entry, "vcodec")) continue;
    out.line("  " + printed_entry(entry, "format_id") + ": " + printed_entry(entry, "height") +
             "p " + printed_entry(entry, "ext") + " " + printed_entry(entry, "vcodec"));
  }
}

std::string seconds(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// One warning for the files that `program`'s absence left unchecked, as `what` says.
void warn_unchecked(const std::vector<std::string>& file_names, const std::string& program,
                    const std::string& what, Output& out) {
  if (file_names.empty()) return;
  std::string names;
  for (const std::string& file_name : file_names) names += (names.empty() ? "" : ", ") + file_name;
  out.warning("Warning: " + program + " not found; the downloaded " +
              (file_names.size() == 1 ? "file was " : "files were ") + what + " (" + names + ")");
}

// yt-dlp's success is not taken on trust: a skipped fragment, a transfer cut short under an
// index that states the whole, a full disk under a converter that exits 0, an older file
// of the same name, or an error page saved under a video's name all end with a file that
// is not the video. Without a probe only the sizes are checked, without FFmpeg the packets
// are not read; one warning each names the files.
template <class Probe>
void check_downloaded_files(const std::vector<DownloadedFile>& downloaded, Probe&& probe_media,
                            const platform::FileSystem& files, Output& out) {
  std::vector<std::string> unchecked;
  std::vector<std::string> unread;
  for (const DownloadedFile& file : downloaded) {
    const std::string file_name = file_name_of(files.path_style(), file.path);
    const std::string name = " (" + file_name + ")";
    std::optional<std::uint64_t> size = files.file_size(file.path);
    if (!size) throw std::runtime_error("the downloaded file is missing" + name);
    if (*size == 0) throw std::runtime_error("the downloaded file is empty" + name);
    std::optional<MediaProbe> probe;
    try {
      probe = probe_media(file.path);
    } catch (const std::exception& failure) {
      throw std::runtime_error("the downloaded file cannot be read as media" + name + ": " +
                               failure.what());
    }
    if (!probe) {
      unchecked.push_back(file_name);
      continue;
    }
    if (probe->streams < 1)
      throw std::runtime_error("the downloaded file holds no media stream" + name);
    if (!probe->duration || !(*probe->duration > 0))
      throw std::runtime_error("the downloaded file has no playing time" + name);
    if (probe->complete == false)
      throw std::runtime_error("the downloaded file is incomplete" + name);
    if (!probe->complete) unread.push_back(file_name);
    if (!file.duration || !std::isfinite(*file.duration) || *file.duration <= 0) continue;
    if (std::fabs(*probe->duration - *file.duration) > 1.0)
      throw std::runtime_error("the downloaded file holds " + seconds(*probe->duration) + " s of " +
                               seconds(*file.duration) + " s" + name);
  }
  warn_unchecked(unchecked, "ffprobe", "not checked", out);
  warn_unchecked(unread, "ffmpeg", "not read through", out);
}

// Whether the download session goes on as the download: what the planner chose is what the
// running download selected.
bool selected_as_chosen(const Record& chosen, const Record& first_record) {
  auto selected = first_record.is_object() ? first_record.find("format_id") : first_record.end();
  return chosen.is_string() && selected != first_record.end() && *selected == chosen;
}

}  // namespace

std::optional<std::string> _get_ffmpeg_path(const platform::FileSystem& files) {
  return platform::program_beside_executable(files, "ffmpeg");
}

YouTubeDownloader::YouTubeDownloader(ExtractorFactory& extractors, platform::FileSystem& files,
                                     Output& out)
    : extractors_(extractors), files_(files), out_(out) {
  ydl_opts_ = Record::object();
  ydl_opts_["outtmpl"] = "%(title)s.%(ext)s";
  ydl_opts_["format"] = "bestvideo+bestaudio/best";
  ydl_opts_["noplaylist"] = false;
  download_path_ = join_path(files_.path_style(), files_.home_folder(), "Downloads");
}

void YouTubeDownloader::set_download_path(const std::string& path) {
  download_path_ = path;
  files_.create_folder_tree(download_path_);
}

void YouTubeDownloader::ensure_download_path() { files_.create_folder_tree(download_path_); }

void YouTubeDownloader::plan_download(const std::string& url, const std::string& quality,
                                      const std::string& output_format, OptionSet& ydl_opts) {
  Record& values = ydl_opts.values;
  if (plans_by_height(quality, output_format)) {
    std::string height = height_text_of(quality);
    out_.line("Looking for video with height: " + height + ", format: " + output_format);
    // The download itself, started with the expression for the expected choice, answers
    // the query when the factory can start it so: one run of the extractor. A height that
    // is no whole number fails the plan, so a transfer begun for it could never be kept.
    std::unique_ptr<DownloadSession> session;
    if (requested_height(height)) {
      OptionSet planned = ydl_opts;
      planned.values["format"] = height_expression(height, output_format);
      add_finishing(output_format, planned.values);
      add_progress_hook(planned);
      session = extractors_.start_download_session(url, planned);
    }
    Record chosen;
    auto choose = [&](const Record& metadata) {
      HeightChoice choice = choose_for_height(metadata, height, output_format);
      for (const std::string& line : choice.lines) out_.line(line);
      chosen = std::move(choice.format);
    };
    const Record* record = session ? &session->first_record() : nullptr;
    if (record != nullptr) {
      choose(*record);
    } else {
      OptionSet query;
      query.values["quiet"] = true;
      with_extractor(extractors_, ExtractorUse::query, query,
                     [&](Extractor& extractor) { choose(extractor.extract_info(url)); });
    }
    if (record != nullptr && selected_as_chosen(chosen, *record)) {
      session_ = std::move(session);
      session_record_ = record;
    } else if (session) {
      session->abandon();
    }
    values["format"] = std::move(chosen);
  } else {
    values["format"] = format_without_query(quality, output_format);
  }
  add_finishing(output_format, values);
}

void YouTubeDownloader::add_finishing(const std::string& output_format, Record& values) {
  write_post_processing(output_format, values);
  if (std::optional<std::string> ffmpeg = _get_ffmpeg_path(files_))
    values["ffmpeg_location"] = *ffmpeg;
}

Record YouTubeDownloader::get_video_info(const std::string& url) {
  try {
    OptionSet query;
    query.values["quiet"] = true;
    // The record is read only once the extractor is closed.
    Record metadata =
        with_extractor(extractors_, ExtractorUse::query, query,
                       [&](Extractor& extractor) { return extractor.extract_info(url); });
    return summarize_video_info(metadata);
  } catch (const std::exception& failure) {
    Record error = Record::object();
    error["error"] = failure.what();
    return error;
  }
}

void YouTubeDownloader::add_progress_hook(OptionSet& options) {
  options.values["progress_hooks"] = Record::array({"progress_hook"});
  options.progress_hooks = {[this](const Record& report) {
    if (own_files_) own_files_->note_report(report);
    progress_hook(report, out_);
  }};
}

Record YouTubeDownloader::download_video(const std::string& url, const std::string& quality,
                                         const std::string& output_format) {
  session_.reset();
  session_record_ = nullptr;
  own_files_.reset();
  working_folder_.clear();
  cleaned_up_ = false;
  unfinished_.clear();
  finished_.clear();
  try {
    // yt-dlp works wholly in a folder of the download's own, so that it never takes a
    // file that was in the download folder for one of its own. Until it is listed,
    // nothing in it is the download's.
    working_folder_ = files_.absolute_path(
        join_path(files_.path_style(), download_path_, working_folder_name(url)));
    own_files_.emplace(std::nullopt, files_.path_style());
    ensure_download_path();
    out_.line("Downloading with quality: " + quality + ", format: " + output_format);
    // After the header line: a run whose first line cannot be written makes nothing.
    files_.create_private_folder(working_folder_);
    try {
      std::vector<std::string> names = files_.list_folder(working_folder_);
      own_files_.emplace(std::set<std::string>(names.begin(), names.end()), files_.path_style());
    } catch (const std::exception&) {
      // An unreadable folder can still be written to; the clean-up then removes nothing.
    }

    OptionSet options;
    options.values = ydl_opts_;
    options.values["outtmpl"] = output_template(working_folder_, files_);
    options.values["retries"] = 3;
    options.values["fragment_retries"] = 3;
    options.values["ignoreerrors"] = false;
    plan_download(url, quality, output_format, options);
    add_progress_hook(options);

    bool run_failed = false;
    // The record, the transfer and the check of the download, by the extractor (or the
    // session) that serves it.
    auto run = [&](auto&& first_record, auto&& transfer, auto&& probe_media) {
      try {
        const Record& metadata = first_record();
        own_files_->note_record(metadata);
        list_video_formats(metadata, out_);
        std::vector<DownloadedFile> downloaded = transfer();
        std::vector<std::string> finished;
        for (const DownloadedFile& file : downloaded)
          if (in_working_folder(file.path)) finished.push_back(file.path);
        finished_ = finished;  // until they pass the check
        check_downloaded_files(downloaded, probe_media, files_, out_);
        finished_.clear();
        place_finished_files(finished);
        out_.line("Download completed successfully");
      } catch (const std::exception& failure) {
        out_.line(std::string("Download error: ") + failure.what());
        run_failed = true;
        if (auto* error = dynamic_cast<const ExtractorError*>(&failure))
          unfinished_ = error->unfinished_files;
        throw;
      }
    };
    try {
      if (std::unique_ptr<DownloadSession> session = std::move(session_)) {
        // The session's run is the download's: what it leaves is the clean-up's to remove.
        run([&]() -> const Record& { return *session_record_; },
            [&] { return session->continue_download(); },
            [&](const std::string& path) { return session->probe_media(path); });
      } else {
        with_extractor(extractors_, ExtractorUse::download, options, [&](Extractor& extractor) {
          Record metadata;
          run(
              [&]() -> const Record& {
                metadata = extractor.extract_info(url);
                return metadata;
              },
              [&] { return extractor.download({url}); },
              [&](const std::string& path) { return extractor.probe_media(path); });
        });
      }
    } catch (const std::exception&) {
      // Once the extractor is closed, so that nothing of the run writes any more, and
      // before the failure's last line, as the front end reads them.
      if (run_failed) cleanup_partial_files();
      throw;
    }
    remove_leftovers();
    Record result = Record::object();
    result["success"] = true;
    result["message"] = "Download completed successfully as " + output_format;
    return result;
  } catch (const std::exception& failure) {
    session_.reset();
    out_.line(std::string("Download failed: ") + failure.what());
    cleanup_partial_files();
    Record result = Record::object();
    result["success"] = false;
    result["error"] = failure.what();
    return result;
  }
}

bool YouTubeDownloader::in_working_folder(const std::string& path) const {
  return !working_folder_.empty() &&
         files_.absolute_path(folder_of(files_.path_style(), path)) == working_folder_;
}

// Each file the check passed goes into the download folder, never over a file that is
// there; what the user gets is said in one line when it is not the file's own name.
void YouTubeDownloader::place_finished_files(const std::vector<std::string>& finished) {
  for (const std::string& path : finished) {
    const std::string own = file_name_of(files_.path_style(), path);
    PlacedFile placed =
        place_finished_file(files_, path, folder_of(files_.path_style(), working_folder_));
    if (placed.how == PlacedFile::How::renamed)
      out_.line("Saved as " + placed.name + ": " + own + " is another file already in the folder");
    else if (placed.how == PlacedFile::How::already_there)
      out_.line("Already in the folder with the same content: " + placed.name);
  }
}

// What is left of a completed download in its working folder (the streams of a merge that an
// earlier run of it completed but was interrupted before it removed them, say) would stay
// hidden there for good: it goes, with a line for each, and the folder with it when empty.
void YouTubeDownloader::remove_leftovers() {
  try {
    for (const std::string& name : files_.list_folder(working_folder_)) {
      if (own_files_->kind_by_name(name) == DownloadFileKind::other) continue;
      remove_own_file(join_path(files_.path_style(), working_folder_, name));
    }
  } catch (const std::exception& failure) {
    out_.line(std::string("Error cleaning up partial files: ") + failure.what());
    return;
  }
  remove_working_folder_when_empty();
}

// Each removal on its own: one that fails leaves the others to be tried.
void YouTubeDownloader::remove_own_file(const std::string& path) {
  try {
    if (!files_.is_regular_file(path)) return;
    files_.remove_file(path);
    out_.line("Removed partial file: " + file_name_of(files_.path_style(), path));
  } catch (const std::exception& failure) {
    out_.line(std::string("Error cleaning up partial files: ") + failure.what());
  }
}

void YouTubeDownloader::remove_working_folder_when_empty() {
  try {
    files_.remove_empty_folder(working_folder_);
  } catch (const std::exception& failure) {
    out_.line(std::string("Error cleaning up partial files: ") + failure.what());
  }
}

void YouTubeDownloader::cleanup_partial_files() {
  if (!own_files_ || cleaned_up_) return;
  cleaned_up_ = true;
  // What a broken-off post-processing step left, and a finished file that failed its
  // check, would pass for a finished file at the next run. A file that passed and could
  // not be moved stays, to be moved by the next run.
  auto made_by_the_run = [&](const std::string& path) {
    return in_working_folder(path) &&
           !own_files_->was_there(file_name_of(files_.path_style(), path));
  };
  for (const std::string& path : unfinished_)
    if (made_by_the_run(path)) remove_own_file(path);
  for (const std::string& path : finished_)
    if (made_by_the_run(path)) remove_own_file(path);
  std::vector<std::string> names;
  try {
    names = files_.list_folder(working_folder_);
  } catch (const std::exception& failure) {
    out_.line(std::string("Error cleaning up partial files: ") + failure.what());
    return;
  }
  for (const std::string& name : names)
    if (own_files_->kind_of(name) == DownloadFileKind::partial)
      remove_own_file(join_path(files_.path_style(), working_folder_, name));
  remove_working_folder_when_empty();
}

}  // namespace mirelune
