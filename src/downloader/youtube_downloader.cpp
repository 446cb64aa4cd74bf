// YouTubeDownloader: the download folder, the information query with its format list,
// FFmpeg's place, the download with its progress hook and finishing steps, and the
// clean-up of partial files.
#include "downloader/youtube_downloader.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/path.h"
#include "downloader/download_planner.h"
#include "downloader/format_entry.h"
#include "downloader/height_expression.h"
#include "downloader/printed_form.h"
#include "downloader/progress_hook.h"
#include "downloader/video_info.h"
#include "downloader/working_folder.h"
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

// One warning for the files that `program` left unchecked (`why`: "not found", "did not
// finish"), as `what` says.
void warn_unchecked(const std::vector<std::string>& file_names, const std::string& program,
                    const std::string& why, const std::string& what, Output& out) {
  if (file_names.empty()) return;
  std::string names;
  for (const std::string& file_name : file_names) names += (names.empty() ? "" : ", ") + file_name;
  out.warning("Warning: " + program + " " + why + "; the downloaded " +
              (file_names.size() == 1 ? "file was " : "files were ") + what + " (" + names + ")");
}

// What the check of one file found: the files that a missing probe or FFmpeg, or one that
// did not finish, left unchecked or unread, named in one warning each.
struct CheckGaps {
  std::vector<std::string> unchecked;
  std::vector<std::string> unread;
  std::vector<std::string> probe_unfinished;
  std::vector<std::string> read_unfinished;
};

// yt-dlp's success is not taken on trust: a skipped fragment, a transfer cut short under an
// index that states the whole, a full disk under a converter that exits 0, an older file
// of the same name, or an error page saved under a video's name all end with a file that
// is not the video. Without a probe only the sizes are checked, without FFmpeg the packets
// are not read; a probe or a read that did not finish is no verdict: the file is kept.
template <class Probe>
void check_downloaded_file(const DownloadedFile& file, Probe&& probe_media,
                           const platform::FileSystem& files, CheckGaps& gaps) {
  const std::string file_name = file_name_of(files.path_style(), file.path);
  const std::string name = " (" + file_name + ")";
  std::optional<std::uint64_t> size = files.file_size(file.path);
  if (!size) throw std::runtime_error("the downloaded file is missing" + name);
  // FFmpeg exits 0 when only the end of its file could not be written (an MP3's header, an
  // mp4's index): a file that fails on a disk left with under 1 MiB is named so.
  auto failed = [&](const std::string& text, const std::string& detail = "") {
    constexpr std::uint64_t kNearlyFull = 1024 * 1024;
    std::optional<std::uint64_t> free = files.free_space(folder_of(files.path_style(), file.path));
    return std::runtime_error(text + name + detail +
                              (free && *free < kNearlyFull ? " (No space left on device)" : ""));
  };
  if (*size == 0) throw failed("the downloaded file is empty");
  std::optional<MediaProbe> probe;
  try {
    probe = probe_media(file.path);
  } catch (const std::exception& failure) {
    throw failed("the downloaded file cannot be read as media", std::string(": ") + failure.what());
  }
  if (!probe) {
    gaps.unchecked.push_back(file_name);
    return;
  }
  if (probe->unfinished == "ffprobe") {
    gaps.probe_unfinished.push_back(file_name);
    return;
  }
  if (probe->streams < 1) throw failed("the downloaded file holds no media stream");
  if (!probe->duration || !(*probe->duration > 0))
    throw failed("the downloaded file has no playing time");
  if (probe->complete == false) throw failed("the downloaded file is incomplete");
  if (!probe->complete)
    (probe->unfinished.empty() ? gaps.unread : gaps.read_unfinished).push_back(file_name);
  if (!file.duration || !std::isfinite(*file.duration) || *file.duration <= 0) return;
  auto near = [&](std::optional<double> time) {
    return time && std::fabs(*time - *file.duration) <= 1.0;
  };
  if (!near(probe->duration) && !near(probe->counted_from_zero))
    throw failed("the downloaded file holds " + seconds(*probe->duration) + " s of " +
                 seconds(*file.duration) + " s");
}

// Whether `record` holds a video: a video's own record does, a playlist's when one of its
// entries (or of theirs) does.
bool holds_video(const Record& record) {
  auto entries = record.is_object() ? record.find("entries") : record.end();
  if (entries == record.end() || !entries->is_array()) return true;
  for (const Record& entry : *entries)
    if (entry.is_object() && holds_video(entry)) return true;
  return false;
}

// A transfer that ended well has finished at least one file: a video always makes one, and
// yt-dlp ending with status 0 while making none (ended by force, on Windows) is no success.
// The extractor tells the entries of a playlist that it left without their file.
void expect_finished_file(const std::vector<DownloadedFile>& downloaded, const Record& record) {
  if (!downloaded.empty()) return;
  if (!holds_video(record)) throw std::runtime_error("the playlist holds no video to download");
  throw std::runtime_error("the download ended without a finished file");
}

// The "format_id" that the session's run selected, or nullptr.
const Record* selected_format(const Record& first_record) {
  auto selected = first_record.is_object() ? first_record.find("format_id") : first_record.end();
  return selected == first_record.end() ? nullptr : &*selected;
}

// Whether the run selected one format entry of its record as it is, not a merge of two.
bool selected_one_listed(const Record& first_record) {
  const Record* selected = selected_format(first_record);
  const Record* formats = find_formats(first_record);
  if (selected == nullptr || !selected->is_string() || formats == nullptr || !formats->is_array())
    return false;
  for (const Record& item : *formats) {
    auto id = item.is_object() ? item.find("format_id") : item.end();
    if (id != item.end() && *id == *selected) return true;
  }
  return false;
}

// Whether the download session goes on as the download: what the planner chose is what the
// running download selected. When no candidate met the passes, the fall-back is chosen;
// the expression holds it as its alternative after the passes, which select nothing then,
// and before yt-dlp's default, which merges: a single entry selected is the fall-back's.
bool selected_as_chosen(const Record& chosen, const std::string& height,
                        const std::string& output_format, const DownloadSession& session) {
  if (session.playlist()) return false;  // the choice is for every entry, not the first's
  const Record& first_record = session.first_record();
  const Record* selected = selected_format(first_record);
  if (chosen.is_string() && selected != nullptr && *selected == chosen) return true;
  return chosen.is_string() &&
         expression_covers_fallback(height, output_format, chosen.get_ref<const std::string&>()) &&
         selected_one_listed(first_record);
}

}  // namespace

std::optional<std::string> _get_ffmpeg_path(const platform::FileSystem& files) {
  return platform::program_beside_executable(files, "ffmpeg");
}

OptionSet query_option_set() {
  OptionSet query;
  query.values["quiet"] = true;
  return query;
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

YouTubeDownloader::DownloadPlan YouTubeDownloader::plan_download(const std::string& url,
                                                                 const std::string& quality,
                                                                 const std::string& output_format,
                                                                 OptionSet& ydl_opts) {
  DownloadPlan plan;
  // Written into `ydl_opts` once the plan is made: a failed plan writes nothing.
  OptionSet planned = ydl_opts;
  const bool by_height = plans_by_height(quality, output_format);
  planned.values["format"] =
      by_height ? Record() : Record(format_without_query(quality, output_format));
  add_finishing(output_format, planned.values);
  if (!by_height) {
    plan.starts_session = true;
    ydl_opts = std::move(planned);
    return plan;
  }
  std::string height = height_text_of(quality);
  out_.line("Looking for video with height: " + height + ", format: " + output_format);
  // The download itself, started with the expression for the expected choice, answers
  // the query when the factory can start it so: one run of the extractor. A height that
  // is no whole number fails the plan, so a transfer begun for it could never be kept.
  // Without one tried, the download starts a session of its own for the choice.
  plan.starts_session = !requested_height(height);
  if (!plan.starts_session) {
    OptionSet expected = planned;
    expected.values["format"] = height_expression(height, output_format);
    add_progress_hook(expected);
    plan.session = extractors_.start_download_session(url, expected, SessionStart::expected);
  }
  HeightChoice choice = choose_by_height(url, quality, output_format, plan.session.get());
  if (plan.session && !selected_as_chosen(choice.format, height, output_format, *plan.session)) {
    // What it wrote was made for another choice than the download's: none of it is
    // kept. Quietly: the lines are those of a download without a session.
    plan.session->abandon();
    plan.session.reset();
    plan.starts_session = true;
    if (!working_folder_.empty()) remove_own_files(files_, working_folder_, {}, nullptr);
  }
  planned.values["format"] = std::move(choice.format);
  ydl_opts = std::move(planned);
  return plan;
}

HeightChoice YouTubeDownloader::choose_by_height(const std::string& url, const std::string& quality,
                                                 const std::string& output_format,
                                                 const DownloadSession* session) {
  const std::string height = height_text_of(quality);
  auto choose = [&](const Record& metadata) {
    HeightChoice choice = choose_for_height(metadata, height, output_format, quality);
    for (const std::string& line : choice.lines) out_.line(line);
    return choice;
  };
  // A playlist's own record has no "formats": every entry downloads by the fall-back.
  if (session != nullptr)
    return choose(session->playlist() ? Record::object() : session->first_record());
  return with_extractor(extractors_, ExtractorUse::query, query_option_set(),
                        [&](Extractor& extractor) { return choose(extractor.extract_info(url)); });
}

void YouTubeDownloader::add_finishing(const std::string& output_format, Record& values) {
  write_post_processing(output_format, values);
  if (std::optional<std::string> ffmpeg = _get_ffmpeg_path(files_))
    values["ffmpeg_location"] = *ffmpeg;
}

Record YouTubeDownloader::get_video_info(const std::string& url) {
  try {
    // The record is read only once the extractor is closed.
    Record metadata =
        with_extractor(extractors_, ExtractorUse::query, query_option_set(),
                       [&](Extractor& extractor) { return extractor.extract_info(url); });
    return summarize_video_info(metadata);
  } catch (const std::exception& failure) {
    return error_record(failure.what());
  }
}

void YouTubeDownloader::add_progress_hook(OptionSet& options) {
  options.values["progress_hooks"] = Record::array({"progress_hook"});
  options.progress_hooks = {[this](const Record& report) { progress_hook(report, out_); }};
}

Record YouTubeDownloader::download_video(const std::string& url, const std::string& quality,
                                         const std::string& output_format) {
  working_folder_.clear();
  // Files that passed their check and could not be moved out, where they are (in the
  // checked folder, or where even the move there failed): they stay, named by the failure,
  // for the next run to move.
  std::vector<std::string> kept;
  try {
    // One resolved form of the download folder from here on: whatever the spelling of the
    // path (".", "a/../b", a link), every path below is made from it.
    const std::string folder = files_.create_resolved_folder(download_path_);
    out_.line("Downloading with quality: " + quality + ", format: " + output_format);
    // After the header line: a run whose first line cannot be written makes nothing.
    working_folder_ = make_working_folder(files_, folder, url, quality, output_format, out_);

    OptionSet options;
    options.values = ydl_opts_;
    options.values["outtmpl"] = output_template(working_folder_, files_);
    options.values["retries"] = 3;
    options.values["fragment_retries"] = 3;
    options.values["ignoreerrors"] = false;
    DownloadPlan plan = plan_download(url, quality, output_format, options);
    add_progress_hook(options);
    run_download(url, std::move(plan), options, kept);
    clean_up(kept);
    Record result = Record::object();
    result["success"] = true;
    result["message"] = "Download completed successfully as " + output_format;
    return result;
  } catch (const std::exception& failure) {
    out_.line(std::string("Download failed: ") + failure.what());
    clean_up(kept);
    Record result = Record::object();
    result["success"] = false;
    result["error"] = failure.what();
    return result;
  }
}

void YouTubeDownloader::run_download(const std::string& url, DownloadPlan plan,
                                     const OptionSet& options, std::vector<std::string>& kept) {
  std::unique_ptr<DownloadSession> session = std::move(plan.session);
  bool transfer_failed = false;
  try {
    bool done = false;
    if (session || plan.starts_session) {
      auto probe = [&](const std::string& path) { return session->probe_media(path); };
      done = reported_transfer(
          [&](std::vector<std::string>& saved) {
            if (!session)
              session = extractors_.start_download_session(url, options, SessionStart::chosen);
            if (!session) return false;  // the factory starts none: an extractor downloads
            if (!session->playlist()) list_video_formats(session->first_record(), out_);
            std::vector<DownloadedFile> downloaded = session->continue_download();
            expect_finished_file(downloaded, session->first_record());
            save_finished_files(downloaded, probe, kept, saved);
            return true;
          },
          probe, kept, transfer_failed);
    }
    if (!done) {
      with_extractor(extractors_, ExtractorUse::download, options, [&](Extractor& extractor) {
        auto probe = [&](const std::string& path) { return extractor.probe_media(path); };
        reported_transfer(
            [&](std::vector<std::string>& saved) {
              const Record record = extractor.extract_info(url);
              list_video_formats(record, out_);
              std::vector<DownloadedFile> downloaded = extractor.download({url});
              expect_finished_file(downloaded, record);
              save_finished_files(downloaded, probe, kept, saved);
              return true;
            },
            probe, kept, transfer_failed);
      });
    }
  } catch (const std::exception&) {
    // Once the extractor is closed, so that nothing of the run writes any more, and
    // before the failure's last line, as the front end reads them.
    if (transfer_failed) clean_up(kept);
    throw;
  }
}

// The transfer's own failure is told in its line, with the files it finished all the same.
template <class Body, class Probe>
bool YouTubeDownloader::reported_transfer(Body&& body, Probe&& probe_media,
                                          std::vector<std::string>& kept, bool& failed) {
  std::vector<std::string> saved;
  try {
    if (!body(saved)) return false;
    out_.line("Download completed successfully");
    return true;
  } catch (const std::exception& failure) {
    out_.line(std::string("Download error: ") + failure.what());
    failed = true;
    // What a playlist finished before a later entry failed is the user's all the same.
    if (auto* error = dynamic_cast<const ExtractorError*>(&failure)) {
      try {
        save_finished_files(error->finished_files, probe_media, kept, saved);
      } catch (const std::exception&) {
        // A file that fails its check is not saved; the run's failure is the one told.
      }
    }
    for (const std::string& name : saved) out_.line("Saved: " + name);
    throw;
  }
}

// Each file the check passed goes into the download folder, never over a file that is
// there; what the user gets is said in one line when it is not the file's own name. A
// file that fails its check, or cannot be moved, leaves the others to be saved; the first
// failure is thrown after them.
template <class Probe>
void YouTubeDownloader::save_finished_files(const std::vector<DownloadedFile>& downloaded,
                                            Probe&& probe_media, std::vector<std::string>& kept,
                                            std::vector<std::string>& saved) {
  const PathStyle style = files_.path_style();
  const std::string download_folder = folder_of(style, folder_of(style, working_folder_));
  std::exception_ptr first_failure;
  CheckGaps gaps;
  for (const DownloadedFile& file : downloaded) {
    bool checked = false;
    std::optional<std::string> path;
    try {
      // A file elsewhere is not the run's, whoever put it there: it is never moved or
      // removed, and the failure says where it is.
      path = own_file(files_, working_folder_, file.path);
      if (!path)
        throw std::runtime_error(
            "the downloaded file was written outside the working folder and is left where it "
            "is: " +
            file.path);
      check_downloaded_file(file, probe_media, files_, gaps);
      checked = true;
      const std::string own = file_name_of(style, *path);
      PlacedFile placed =
          deliver_checked_file(files_, *path, folder_of(style, working_folder_), download_folder);
      if (placed.how == PlacedFile::How::renamed)
        out_.line("Saved as " + placed.name + ": " + own +
                  " is another file already in the folder");
      else if (placed.how == PlacedFile::How::already_there)
        out_.line("Already in the folder with the same content: " + placed.name);
      saved.push_back(placed.name);
    } catch (const std::exception&) {
      if (checked && path) kept.push_back(*path);
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  warn_unchecked(gaps.unchecked, "ffprobe", "not found", "not checked", out_);
  warn_unchecked(gaps.unread, "ffmpeg", "not found", "not read through", out_);
  warn_unchecked(gaps.probe_unfinished, "ffprobe", "did not finish", "not checked", out_);
  warn_unchecked(gaps.read_unfinished, "ffmpeg", "did not finish", "not read through", out_);
  if (first_failure) std::rethrow_exception(first_failure);
}

// The one place where a run's working folder goes: its own files, then the folder and the
// address's folder when they are empty. Without a working folder, or once it has run, does
// nothing.
void YouTubeDownloader::clean_up(const std::vector<std::string>& kept) {
  if (working_folder_.empty()) return;
  const std::string work = std::exchange(working_folder_, std::string());
  remove_own_files(files_, work, kept, &out_);
  remove_empty_own_folder(files_, work, out_);
  remove_empty_own_folder(files_, folder_of(files_.path_style(), work), out_);
}

void YouTubeDownloader::cleanup_partial_files() { clean_up({}); }

}  // namespace mirelune
