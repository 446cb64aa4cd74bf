// The downloader: the download folder and base option set, the information query of
// `info`, the download planner, and the download of `download` with its progress lines
// and partial-file clean-up.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/output.h"
#include "extractor/download_files.h"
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
  /// "message": ...} or {"success": false, "error": text}. Never throws an ordinary failure.
  Record download_video(const std::string& url, const std::string& quality = "best",
                        const std::string& output_format = "mp4");

  /// Writes the stream choice, post-processing and FFmpeg location of a download of `url`
  /// into `ydl_opts`, printing the choice. For a quality naming a height, queries `url`
  /// with an extractor of its own, closed on every path, having announced to the factory
  /// the download's option set for the expected choice as a one-run download (kept until
  /// the next download begins). Failures reach the caller.
  void plan_download(const std::string& url, const std::string& quality,
                     const std::string& output_format, OptionSet& ydl_opts);

  /// Removes the current download's own partial files and prints a line for each: the
  /// names that DownloadFiles counts as partial files of the files the download reported
  /// in its metadata record and progress reports, new since it began. The first failure
  /// ends it with its line. Without a download begun, removes nothing. Never throws an
  /// ordinary failure.
  void cleanup_partial_files();

  const Record& ydl_opts() const { return ydl_opts_; }
  const std::string& download_path() const { return download_path_; }

 private:
  /// Adds the progress callback of a download to its option set.
  void add_progress_hook(OptionSet& options);
  /// The conversion step and the FFmpeg location of a plan.
  void add_finishing(const std::string& output_format, Record& values);

  ExtractorFactory& extractors_;
  platform::FileSystem& files_;
  Output& out_;
  /// The one-run download announced by the planner, until the download's extractor is
  /// open or the download has failed.
  std::unique_ptr<OneRunDownload> one_run_;
  Record ydl_opts_;
  std::string download_path_;
  /// The current download's files as it reported them, and the folder's names when it
  /// began.
  std::optional<DownloadFiles> own_files_;
};

}  // namespace mirelune
