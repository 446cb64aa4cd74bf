// A download run of yt-dlp under way, and what its lines have told of it so far: the
// program's own lines go to the output, progress reports to the hooks, and the file events
// (a file entering post-processing, a file finished) are kept for the run's result or its
// failure text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/extractor.h"
#include "extractor/media_probe.h"
#include "extractor/yt_dlp_arguments.h"
#include "extractor/yt_dlp_options.h"
#include "extractor/yt_dlp_run.h"
#include "platform/file_system.h"

namespace mirelune {

class DownloadRun {
 public:
  /// Starts a download of `urls`, or of the record `from`, in `folder`. With
  /// `print_records` the program prints each record as a JSON line before its transfer.
  /// A run that `holds_lines` (a download session's) keeps its lines until
  /// release_lines(). Throws ExtractorError when the program cannot be started.
  DownloadRun(Output& output, const platform::FileSystem& files, const std::string& program,
              const std::string& folder, const MappedOptions& mapped,
              std::vector<ProgressHook> hooks, const std::vector<std::string>& urls,
              const Record* from, bool print_records, bool holds_lines = false);

  /// Ends the holding of lines: the run's reports go to `hooks` from here on, and the
  /// lines held so far are handled as any are.
  void release_lines(std::vector<ProgressHook> hooks);

  /// The first record the run prints, the lines before it handled at once (held, while
  /// the run holds its lines); std::nullopt when its output ends first. A
  /// record that is not JSON ends the run and throws ExtractorError, with the run's own
  /// failure when that is how it ended.
  std::optional<Record> first_record();

  /// Reads the run to its end and reaps it; returns the finished files, in order. Throws
  /// the run's failure as ExtractorError: the failure text, with " (No space left on
  /// device)" where a full disk was the cause (with_full_disk_named), carrying the files
  /// it finished before it failed. A run that ends well all the same fails, with the
  /// files it finished, when an entry went to its download and never had a finished file
  /// ("the download of \"TITLE\" ended without a finished file", "of an entry" without a
  /// title), or when it ends after an entry of a playlist and before that playlist's end
  /// ("the download ended before the end of its playlist"): yt-dlp ended by force may end
  /// with status 0.
  std::vector<DownloadedFile> finish();

  /// Ends the program and everything it started. Removes nothing.
  void stop() noexcept;

  /// Starts the probe of each file the run finishes from here on in `probes` as soon as
  /// the run names it, beside the run's own end. `probes` must outlive the run.
  void probe_finished_files(StartedProbes& probes) { probes_ = &probes; }

 private:
  ExtractorError failed_run(const ExtractorError& error) const;
  void handle(const std::string& line);
  void report(std::string_view text);
  void file_event(std::string_view text);

  bool holds_lines_;  // until release_lines()
  std::vector<std::string> held_lines_;
  Output& output_;
  const platform::FileSystem& files_;
  std::vector<ProgressHook> hooks_;
  RunMarks marks_;
  bool progress_;
  bool prints_records_;  // the run prints records as JSON lines
  std::unique_ptr<YtDlpRun> run_;
  std::optional<std::string> processing_;  // the file in post-processing
  std::vector<DownloadedFile> finished_;
  std::optional<std::string> downloading_;  // the title of the entry gone to its download
  std::optional<std::string> unfinished_;   // of the first entry left without its file
  bool in_playlist_ = false;  // an entry of a playlist went to its download since its end
  std::string last_path_;     // the last file the run named
  StartedProbes* probes_ = nullptr;
};

}  // namespace mirelune
