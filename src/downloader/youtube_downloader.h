// The downloader: the download folder and base option set, the information query of
// `info`, the download planner, and the download of `download` with its progress lines
// and partial-file clean-up.
#pragma once

#include <optional>
#include <string>

#include "extractor/extractor.h"
#include "extractor/output.h"

namespace mirelune {

/// The full path of the FFmpeg executable beside the program's own executable, or
/// nothing. Looked up anew at every call; never fails.
std::optional<std::string> _get_ffmpeg_path();

class YouTubeDownloader {
 public:
  /// Sets the base option set and the default download folder (home/Downloads);
  /// creates nothing. Throws when the home folder cannot be determined. `extractors`
  /// and `out` must outlive the object.
  YouTubeDownloader(ExtractorFactory& extractors, Output& out);

  /// Stores `path` unchanged, then creates the folder tree. A failure reaches the caller.
  void set_download_path(const std::string& path);

  /// Creates the folder tree of the current download folder. A failure reaches the caller.
  void ensure_download_path();

  /// The video_info record of `url`, or the error record {"error": text}. Never throws
  /// an ordinary failure.
  Record get_video_info(const std::string& url);

  /// Downloads `url`; returns the result record. Never throws an ordinary failure.
  Record download_video(const std::string& url, const std::string& quality = "best",
                        const std::string& output_format = "mp4");

  /// Removes the download's partial files from the download folder, printing a line for
  /// each. Never throws an ordinary failure.
  void cleanup_partial_files();

  const Record& ydl_opts() const { return ydl_opts_; }
  const std::string& download_path() const { return download_path_; }

 private:
  ExtractorFactory& extractors_;
  Output& out_;
  Record ydl_opts_;
  std::string download_path_;
};

}  // namespace mirelune
