// The downloader: the download folder and base option set, the information query of
// `info`, the download planner, and the download of `download` with its progress lines
// and partial-file clean-up.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  /// "message": ...} or {"success": false, "error": text}. The download works in its own
  /// working folder inside the download folder (working_folder_name), made private to the
  /// user after the header line; each finished file that passes its check is moved out by
  /// place_finished_file, with a line when it does not keep its own name, and what is left
  /// of the completed download there is removed (remove_leftovers). The working folder is
  /// removed when it is left empty; otherwise it keeps what an interrupted or failed
  /// download leaves for the next run of the address to resume. A download session that
  /// plan_download kept is continued as the download; otherwise an extractor opened for
  /// the download runs it. Never throws an ordinary failure.
  Record download_video(const std::string& url, const std::string& quality = "best",
                        const std::string& output_format = "mp4");

  /// Writes the stream choice, post-processing and FFmpeg location of a download of `url`
  /// into `ydl_opts`, printing the choice. For a quality naming a height whole number, the
  /// query of `url` is the first record of a download session started with the download's
  /// option set for the expected choice (its "format" the height expression, its progress
  /// hook added), when the factory starts one; the session is kept for download_video when
  /// the choice is the "format_id" it selected, and abandoned otherwise. Without a session,
  /// it queries `url` with an extractor of its own, closed on every path. Failures reach
  /// the caller, the session abandoned.
  void plan_download(const std::string& url, const std::string& quality,
                     const std::string& output_format, OptionSet& ydl_opts);

  /// Once per download, after a failure: removes from the download's working folder the
  /// regular files that it made and can name as its own (the partial files that
  /// DownloadFiles counts as the download's, new since it began; what a broken-off
  /// post-processing step left; a finished file that failed its check), printing a line
  /// for each and one for each failure, then the working folder itself when it is empty.
  /// Nothing outside the working folder is touched. Without a download begun, or once it
  /// has run, does nothing. Never throws an ordinary failure.
  void cleanup_partial_files();

  const Record& ydl_opts() const { return ydl_opts_; }
  const std::string& download_path() const { return download_path_; }

 private:
  /// Adds the progress callback of a download to its option set.
  void add_progress_hook(OptionSet& options);
  /// The conversion step and the FFmpeg location of a plan.
  void add_finishing(const std::string& output_format, Record& values);
  /// Whether `path` lies directly in the current download's working folder.
  bool in_working_folder(const std::string& path) const;
  /// Moves the finished files at `finished` into the download folder, with a line for each
  /// that does not keep its own name there. Throws the first failure.
  void place_finished_files(const std::vector<std::string>& finished);
  /// After a completed download: removes from the working folder the regular files that
  /// the download's reported names give as its own, whenever made, with a line for each
  /// and for each failure, then the folder when it is empty.
  void remove_leftovers();
  /// Removes the file at `path` when it is a regular file, with its "Removed partial file"
  /// line, or prints the failure; never throws.
  void remove_own_file(const std::string& path);
  /// Removes the working folder when it is empty; a failure is printed, never thrown.
  void remove_working_folder_when_empty();

  ExtractorFactory& extractors_;
  platform::FileSystem& files_;
  Output& out_;
  /// The download session that plan_download kept, until the download continues it or
  /// fails, and its first record as plan_download read it (read once, not asked again).
  std::unique_ptr<DownloadSession> session_;
  const Record* session_record_ = nullptr;
  Record ydl_opts_;
  std::string download_path_;
  /// The current download's files as it reported them, and its working folder's names
  /// when it began.
  std::optional<DownloadFiles> own_files_;
  /// The current download's working folder (absolute), or "".
  std::string working_folder_;
  bool cleaned_up_ = false;
  /// What a failed post-processing step left, and the finished files not yet checked.
  std::vector<std::string> unfinished_;
  std::vector<std::string> finished_;
};

}  // namespace mirelune
