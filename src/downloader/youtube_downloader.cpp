// YouTubeDownloader: the download folder, the information query, FFmpeg's place, and the
// download's one straight path from its folders to its result record.
#include "downloader/youtube_downloader.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/path.h"
#include "downloader/download_planner.h"
#include "downloader/format_entry.h"
#include "downloader/printed_form.h"
#include "downloader/progress_hook.h"
#include "downloader/removal.h"
#include "downloader/video_info.h"
#include "downloader/working_folder.h"
#include "platform/file_system.h"

namespace mirelune {
namespace {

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

Record YouTubeDownloader::get_video_info(const std::string& url) {
  try {
    // The record is read only once the extractor is closed.
    Record metadata = with_extractor(extractors_, query_option_set(), [&](Extractor& extractor) {
      return extractor.extract_info(url);
    });
    return summarize_video_info(metadata);
  } catch (const std::exception& failure) {
    return error_record(failure.what());
  }
}

DownloadPlan YouTubeDownloader::plan_download(const std::string& url, const std::string& quality,
                                              const std::string& output_format,
                                              const OptionSet& working,
                                              const std::string& working_folder) {
  return DownloadPlanner(extractors_, files_, out_)
      .plan(url, quality, output_format, working, _get_ffmpeg_path(files_), working_folder);
}

// First, the download folder is made and resolved, and the header printed. Second, the
// working folder is taken up. Third, the plan gives the option set and the way the
// transfer runs. Fourth, the transfer runs that way and saves each file that passes its
// check. Last, the working folder goes with the run's own files, and the record tells the
// outcome. A failure before the transfer ends the download at once, its clean-up after
// its "Download failed: " line.
Record YouTubeDownloader::download_video(const std::string& url, const std::string& quality,
                                         const std::string& output_format) {
  Folders folders;
  std::string failure;
  try {
    // One resolved form of the download folder from here on: whatever the spelling of the
    // path (".", "a/../b", a link), every path below is made from it.
    folders.download = files_.create_resolved_folder(download_path_);
    out_.line("Downloading with quality: " + quality + ", format: " + output_format);
    // After the header line: a run whose first line cannot be written makes nothing.
    folders.working =
        make_working_folder(files_, folders.download, url, quality, output_format, out_);

    OptionSet working;
    working.values = ydl_opts_;
    // The base template names the files; the extractor writes them into the working
    // folder, which it is given as a path.
    working.folder = folders.working;
    working.values["retries"] = 3;
    working.values["fragment_retries"] = 3;
    working.values["ignoreerrors"] = false;
    DownloadPlan plan = plan_download(url, quality, output_format, working, folders.working);
    add_progress_hook(plan.options, out_);

    Transfer transfer = run_download(url, std::move(plan), folders);
    cleanup_partial_files(folders.working, transfer.kept);
    if (!transfer.failure) {
      Record result = Record::object();
      result["success"] = true;
      result["message"] = "Download completed successfully as " + output_format;
      return result;
    }
    failure = *transfer.failure;
    folders.working.clear();  // cleaned up already, before the failure's last line
  } catch (const std::exception& error) {
    failure = error.what();
  }
  return failed_download(failure, folders.working);
}

Record YouTubeDownloader::failed_download(const std::string& text,
                                          const std::string& working_folder) {
  out_.line("Download failed: " + text);
  cleanup_partial_files(working_folder);
  Record result = Record::object();
  result["success"] = false;
  result["error"] = text;
  return result;
}

namespace {

// A transfer's own failure, told already in its line; what opening or closing an extractor
// throws is none.
class TransferFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

YouTubeDownloader::Transfer YouTubeDownloader::run_download(const std::string& url,
                                                            DownloadPlan plan,
                                                            const Folders& folders) {
  Transfer transfer;
  try {
    if (plan.way != DownloadPlan::Way::extractor) {
      std::unique_ptr<DownloadSession> session = std::move(plan.session);
      auto probe = [&](const std::string& path) { return session->probe_media(path); };
      const bool ran = reported_transfer(
          [&](std::vector<std::string>& saved) {
            if (!session)
              session = extractors_.start_download_session(url, plan.options, SessionStart::chosen);
            if (!session) return false;  // the factory starts none: an extractor downloads
            if (!session->playlist()) list_video_formats(session->first_record(), out_);
            std::vector<DownloadedFile> downloaded = session->continue_download();
            expect_finished_file(downloaded, session->first_record());
            save_finished_files(downloaded, probe, folders, transfer.kept, saved);
            return true;
          },
          probe, folders, transfer);
      if (ran) return transfer;
    }
    with_extractor(extractors_, plan.options, [&](Extractor& extractor) {
      auto probe = [&](const std::string& path) { return extractor.probe_media(path); };
      reported_transfer(
          [&](std::vector<std::string>& saved) {
            const Record record = extractor.extract_info(url);
            list_video_formats(record, out_);
            std::vector<DownloadedFile> downloaded = extractor.download({url});
            expect_finished_file(downloaded, record);
            save_finished_files(downloaded, probe, folders, transfer.kept, saved);
            return true;
          },
          probe, folders, transfer);
    });
  } catch (const TransferFailure& failure) {
    transfer.failure = failure.what();
  }
  return transfer;
}

// The transfer's own failure is told in its line, with the files it finished all the same.
template <class Body>
bool YouTubeDownloader::reported_transfer(Body&& body, const MediaProber& probe_media,
                                          const Folders& folders, Transfer& transfer) {
  std::vector<std::string> saved;
  try {
    if (!body(saved)) return false;
    out_.line("Download completed successfully");
    return true;
  } catch (const std::exception& failure) {
    out_.line(std::string("Download error: ") + failure.what());
    // What a playlist finished before a later entry failed is the user's all the same.
    if (auto* error = dynamic_cast<const ExtractorError*>(&failure)) {
      try {
        save_finished_files(error->finished_files, probe_media, folders, transfer.kept, saved);
      } catch (const std::exception&) {
        // A file that fails its check is not saved; the run's failure is the one told.
      }
    }
    for (const std::string& name : saved) out_.line("Saved: " + name);
    throw TransferFailure(failure.what());
  }
}

// Each file the check passed goes into the download folder, never over a file that is
// there; what the user gets is said in one line when it is not the file's own name. A
// file that fails its check, or cannot be moved, leaves the others to be saved; the first
// failure is thrown after them.
void YouTubeDownloader::save_finished_files(const std::vector<DownloadedFile>& downloaded,
                                            const MediaProber& probe_media, const Folders& folders,
                                            std::vector<std::string>& kept,
                                            std::vector<std::string>& saved) {
  const PathStyle style = files_.path_style();
  const std::string address_folder = folder_of(style, folders.working);
  std::exception_ptr first_failure;
  CheckGaps gaps;
  for (const DownloadedFile& file : downloaded) {
    bool checked = false;
    std::optional<std::string> path;
    try {
      // A file elsewhere is not the run's, whoever put it there: it is never moved or
      // removed, and the failure says where it is.
      path = own_file(files_, folders.working, file.path);
      if (!path)
        throw std::runtime_error(
            "the downloaded file was written outside the working folder and is left where it "
            "is: " +
            file.path);
      check_downloaded_file(file, probe_media, files_, gaps);
      checked = true;
      const std::string own = file_name_of(style, *path);
      PlacedFile placed = deliver_checked_file(files_, *path, address_folder, folders.download);
      if (std::optional<std::string> line = placed_line(placed, own)) out_.line(*line);
      saved.push_back(placed.name);
    } catch (const std::exception&) {
      if (checked && path) kept.push_back(*path);
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  warn_check_gaps(gaps, out_);
  if (first_failure) std::rethrow_exception(first_failure);
}

void YouTubeDownloader::cleanup_partial_files(const std::string& working_folder,
                                              const std::vector<std::string>& kept) {
  if (working_folder.empty()) return;
  mirelune::cleanup_partial_files(files_, working_folder, kept, &out_);
}

}  // namespace mirelune
