// The downloader: the download folder and base option set, the information query of
// `info`, and the download of `download`, run the way its plan (download_planner.h) says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/output.h"
#include "downloader/download_check.h"
#include "downloader/download_planner.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// The full path of the FFmpeg executable beside the program's own executable, or
/// nothing. Looked up anew at every call on `files`; never fails.
std::optional<std::string> _get_ffmpeg_path(const platform::FileSystem& files);

class YouTubeDownloader {
 public:
  /// Sets the base option set and the default download folder (home/Downloads);
  /// creates nothing. Throws when the home folder cannot be determined. `extractors`,
  /// `files` and `out` must outlive the object.
  YouTubeDownloader(ExtractorFactory& extractors, platform::FileSystem& files, Output& out);

  /// Stores `path` unchanged, then creates the folder tree. A failure reaches the caller.
  void set_download_path(const std::string& path);

  /// Creates the folder tree of the current download folder. A failure reaches the caller.
  void ensure_download_path();

  /// The video_info record of `url`, or the error record {"error": text}. Never throws
  /// an ordinary failure.
  Record get_video_info(const std::string& url);

  /// Downloads `url` into the download folder; returns the result record {"success": true,
  /// "message": ...} or {"success": false, "error": text}. The download folder is made and
  /// resolved once (create_resolved_folder); the download works in its working folder
  /// (make_working_folder), made after the header line, or fails with nothing removed when
  /// a folder is refused. The plan (DownloadPlanner) says which way the transfer runs. Each
  /// finished file that passes its check (check_downloaded_file) is moved out
  /// (deliver_checked_file), with a line when it does not keep its own name, also when the
  /// download then fails (a later playlist entry's failure: "Saved: NAME" for each). A
  /// transfer that ends well fails all the same when it finished no file ("the download
  /// ended without a finished file", or for a playlist without a video "the playlist holds
  /// no video to download") or one outside the working folder. Every ending that returns
  /// a record removes the working folder with the run's own files in it
  /// (cleanup_partial_files), except a checked file that could not be moved out; only an
  /// interrupted run leaves it, for the next run of the same address and choice to resume.
  /// Never throws an ordinary failure.
  Record download_video(const std::string& url, const std::string& quality = "best",
                        const std::string& output_format = "mp4");

  /// The plan of a download (DownloadPlanner::plan) by this downloader's extractors, with
  /// FFmpeg's location from _get_ffmpeg_path and `working_folder` the download's working
  /// folder ("" for none).
  DownloadPlan plan_download(const std::string& url, const std::string& quality,
                             const std::string& output_format, const OptionSet& working,
                             const std::string& working_folder = "");

  /// Removes the download's working folder `working_folder` with the run's own files in it
  /// but those in `kept` (removal.h's cleanup_partial_files), printing a line for each and
  /// one for each failure. Nothing outside the working folder is touched; "" (no working
  /// folder made) does nothing. Never throws an ordinary failure.
  void cleanup_partial_files(const std::string& working_folder,
                             const std::vector<std::string>& kept = {});

  const Record& ydl_opts() const { return ydl_opts_; }
  const std::string& download_path() const { return download_path_; }

 private:
  /// What a transfer left: the files that passed their check and could not be moved out
  /// (the clean-up keeps them, named by the failure, for the next run to move), and its
  /// failure text, told already in its "Download error: " line, when it failed.
  struct Transfer {
    std::vector<std::string> kept;
    std::optional<std::string> failure;
  };
  /// The two folders of one download: the resolved download folder and its working folder.
  struct Folders {
    std::string download;
    std::string working;
  };
  /// Runs the transfer of `url` the way `plan` says; returns once nothing of the run
  /// writes any more. Throws the failure of opening or closing an extractor.
  Transfer run_download(const std::string& url, DownloadPlan plan, const Folders& folders);
  /// Runs `body` (given the list of the names it saves) as one transfer; returns what it
  /// returns, false when it found nothing to run, after "Download completed successfully"
  /// when it ran. On its failure prints "Download error: ", saves the files the failure
  /// names as finished (those that passed and could not be moved out go to
  /// `transfer.kept`), prints "Saved: NAME" for each saved, and throws TransferFailure.
  template <class Body>
  bool reported_transfer(Body&& body, const MediaProber& probe_media, const Folders& folders,
                         Transfer& transfer);
  /// Checks each of `downloaded` that lies in the working folder (own_file) and moves each
  /// that passes into the download folder, adding its name there to `saved`, and each that
  /// passed and could not be moved to `kept`; one elsewhere fails, named by its path, and is
  /// left where it is. Throws the first failure after the others.
  void save_finished_files(const std::vector<DownloadedFile>& downloaded,
                           const MediaProber& probe_media, const Folders& folders,
                           std::vector<std::string>& kept, std::vector<std::string>& saved);
  /// Prints "Download failed: TEXT", then removes `working_folder` with the run's own files
  /// unless it is "" (cleaned up already, or never made); the failed result record.
  Record failed_download(const std::string& text, const std::string& working_folder);

  ExtractorFactory& extractors_;
  platform::FileSystem& files_;
  Output& out_;
  Record ydl_opts_;
  std::string download_path_;
};

}  // namespace mirelune
