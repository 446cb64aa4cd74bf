// The one-run download as the yt-dlp extractor keeps it: announced before the query of
// its address, started by that query (`yt-dlp -j --no-simulate`, whose first record
// answers the query), and taken up by the download opened as announced, so that one run
// of the program serves both. A one-run download that is not taken up ends itself and
// removes the partial files and post-processing outputs it names exactly as its own.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/download_run.h"
#include "extractor/extractor.h"
#include "extractor/yt_dlp_options.h"
#include "platform/file_system.h"

namespace mirelune {

/// Removes from `folder` what an ended one-run download left there: the names that
/// DownloadFiles, from the names of `record` and the listing `before`, counts as partial
/// files or post-processing outputs, when they are regular files. A complete file stays,
/// and so does every name it cannot tell as its own. The first failure to list or remove
/// ends it quietly. Never throws.
void remove_one_run_leftovers(platform::FileSystem& files, const std::string& folder,
                              const std::set<std::string>& before, const Record& record) noexcept;

class YtDlpOneRun {
 public:
  /// A one-run download of `url` by `options`, mapped as `mapped`, whose output template
  /// writes into `folder`. Starts nothing.
  YtDlpOneRun(platform::FileSystem& files, std::string url, const OptionSet& options,
              MappedOptions mapped, std::string folder);
  ~YtDlpOneRun() { end(); }

  const std::string& url() const { return url_; }
  /// Whether the query has started its run (and it is neither ended nor taken up).
  bool started() const { return run_ != nullptr; }

  /// Whether a download opened with `options` is this one: the same option set but for a
  /// "format" that names what the program selected (the record's "format_id").
  bool is_opened_by(const OptionSet& options) const;

  /// Starts the run in `run_folder` with `program`, its lines kept until take_up(), and
  /// returns the first record it printed when that is the address's own. Returns nothing,
  /// with the run ended and its leftovers removed, when the folder cannot be listed (its
  /// files could not be told), when the run ends without a record, or when its first
  /// record is a playlist entry's: the caller then queries the address. Throws the run's
  /// failure as ExtractorError (without unfinished files) after ending it the same way.
  std::optional<Record> start(Output& output, const std::string& program,
                              const std::string& run_folder);

  /// Hands the run over to a download with `hooks`, with the lines it kept; the record it
  /// printed goes with it. Leaves this one-run download ended, with nothing to remove.
  std::unique_ptr<DownloadRun> take_up(std::vector<ProgressHook> hooks);
  Record& record() { return record_; }

  /// Ends the run and everything it started, and removes its leftovers
  /// (remove_one_run_leftovers). Does nothing when it was never started or was taken up.
  void end() noexcept;

 private:
  platform::FileSystem& files_;
  std::string url_;
  Record values_;  // the option set's, without "format"
  size_t hooks_;
  MappedOptions mapped_;
  std::string folder_;            // that the output template writes into
  std::set<std::string> before_;  // the folder's names when the run began
  std::unique_ptr<DownloadRun> run_;
  Record record_;  // the first the run printed
};

/// Where a factory keeps its one-run download, and how many it has announced.
struct OneRunSlot {
  std::unique_ptr<YtDlpOneRun> one_run;
  unsigned announcements = 0;

  ~OneRunSlot() { end(); }
  /// Ends the one-run download kept here, if any (YtDlpOneRun::end), and forgets it.
  void end() noexcept;
};

/// What the downloader holds for the one-run download just announced in `slot`: its end
/// ends that one-run download unless it was taken up or a later one was announced.
std::unique_ptr<OneRunDownload> hold_one_run(const std::shared_ptr<OneRunSlot>& slot);

}  // namespace mirelune
