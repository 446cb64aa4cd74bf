// The downloader: the download folder and base option set, the information query of
// `info`, the download planner, and the download of `download` with its progress lines
// and partial-file clean-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/output.h"
#include "downloader/download_planner.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// The full path of the FFmpeg executable beside the program's own executable, or
/// nothing. Looked up anew at every call on `files`; never fails.
std::optional<std::string> _get_ffmpeg_path(const platform::FileSystem& files);

/// The option set of a metadata query, the information query's and the height plan's
/// alike: "quiet" alone.
OptionSet query_option_set();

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
  /// resolved once (create_resolved_folder); the download works in the folder of its
  /// choice (choice_folder_name) inside its address's working folder (working_folder_name),
  /// both made private to the user after the header line, or accepted as the user's own
  /// (a folder refused fails the download, nothing removed); what other choices left there
  /// is removed. Each finished file that passes its check is moved out by
  /// place_finished_file, with a line when it does not keep its own name, also when the
  /// download then fails (a later playlist entry's failure: "Saved: NAME" for each). A
  /// transfer that ends well fails all the same when it finished no file ("the download
  /// ended without a finished file", or for a playlist without a video "the playlist holds
  /// no video to download") or one outside the working folder. Every
  /// ending that returns a record removes the working folder with every file of the run's
  /// in it (remove_own_files), except a checked file that could not be moved out; only an
  /// interrupted run leaves it, for the next run of the same address and choice to
  /// resume. The download runs as the session that plan_download kept, else as a session
  /// of its own when the plan says so (a playlist's too: one run of the extractor program
  /// takes every entry, without "Available formats:"), else by an extractor opened for the
  /// download. Never throws an ordinary failure.
  Record download_video(const std::string& url, const std::string& quality = "best",
                        const std::string& output_format = "mp4");

  /// What plan_download decided about the download's session.
  struct DownloadPlan {
    /// The session to go on as the download: started for a height plan, whose first
    /// record the choice was made from and whose run selected that choice (one address,
    /// not a playlist). Null otherwise.
    std::unique_ptr<DownloadSession> session;
    /// Without `session`, whether the download starts a session of its own: a plan that
    /// tried none (no query, or a height that is no whole number), or one whose session
    /// selected another choice and was abandoned. Not when the factory started none.
    bool starts_session = false;
  };

  /// Writes the stream choice, post-processing and FFmpeg location of a download of `url`
  /// into `ydl_opts`, printing the choice, and returns what it decided about the session.
  /// For a quality naming a height whole number, the query of `url` is the first record of
  /// a download session started with `ydl_opts` for the expected choice (its "format" the
  /// height expression, its progress hook added), when the factory starts one; the session
  /// is kept when the choice is the "format_id" it selected, or the fall-back that the
  /// expression holds when the run selected one listed entry, and otherwise abandoned and
  /// its files in the working folder removed. A playlist's session chooses as the
  /// playlist's own record does (it has no "formats": the fall-back) and is abandoned, so
  /// that the download's own session takes every entry by that choice; the playlist is
  /// never queried. Without a session, it queries `url` with an extractor of its own,
  /// closed on every path. Failures reach the caller, the session ended.
  DownloadPlan plan_download(const std::string& url, const std::string& quality,
                             const std::string& output_format, OptionSet& ydl_opts);

  /// Removes the current download's working folder with the run's own files in it
  /// (remove_own_files), printing a line for each and one for each failure. Nothing
  /// outside the working folder is touched. Without a working folder, or once it has run,
  /// does nothing. Never throws an ordinary failure.
  void cleanup_partial_files();

  const Record& ydl_opts() const { return ydl_opts_; }
  const std::string& download_path() const { return download_path_; }

 private:
  void add_progress_hook(OptionSet& options);
  void add_finishing(const std::string& output_format, Record& values);
  /// The height plan's choice for `quality`, from a session's first record or, without
  /// one, a query.
  HeightChoice choose_by_height(const std::string& url, const std::string& quality,
                                const std::string& output_format, const DownloadSession* session);
  /// Runs the download as `plan` says, with `options`; files that passed their check and
  /// could not be moved out go to `kept`. Throws the download's failure, after its
  /// "Download error: " line and, once nothing of the run writes any more, its clean-up.
  void run_download(const std::string& url, DownloadPlan plan, const OptionSet& options,
                    std::vector<std::string>& kept);
  /// Runs `body` (given the names saved so far) as one transfer; returns what it returns,
  /// false when it found nothing to run, after "Download completed successfully" when it
  /// ran. On its failure, sets `failed`, prints "Download error: " and saves the files the
  /// failure names as finished, then rethrows.
  template <class Body, class Probe>
  bool reported_transfer(Body&& body, Probe&& probe_media, std::vector<std::string>& kept,
                         bool& failed);
  /// Checks each of `downloaded` that lies in the working folder (own_file) and moves each
  /// that passes into the download folder, adding its name there to `saved`, and each that
  /// passed and could not be moved to `kept`; one elsewhere fails, named by its path, and is
  /// left where it is. Throws the first failure after the others.
  template <class Probe>
  void save_finished_files(const std::vector<DownloadedFile>& downloaded, Probe&& probe_media,
                           std::vector<std::string>& kept, std::vector<std::string>& saved);
  /// cleanup_partial_files, keeping the files in `kept`.
  void clean_up(const std::vector<std::string>& kept);

  ExtractorFactory& extractors_;
  platform::FileSystem& files_;
  Output& out_;
  Record ydl_opts_;
  std::string download_path_;
  /// The current download's working folder once it is made or accepted (resolved), or "".
  std::string working_folder_;
};

}  // namespace mirelune
