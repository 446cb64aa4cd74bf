// A scripted extractor for tests: records every option set it is opened with and every
// call, and replays scripted metadata records, progress reports and failures; likewise
// for the download sessions it starts.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "extractor/extractor.h"

namespace mirelune::testing_support {

class FakeExtractorFactory : public ExtractorFactory {
 public:
  /// What one opened extractor does. A failure text makes that call throw ExtractorError.
  struct Script {
    std::optional<std::string> open_error;
    Record info = Record::object();  ///< returned by extract_info
    std::optional<std::string> info_error;
    std::vector<Record> progress;  ///< handed to the hooks, in order, by download
    /// For a session: the reports its run gives before its record, handed to the hooks at
    /// its start when it is SessionStart::chosen, else held for continue_download (before
    /// `progress`) and dropped by abandon.
    std::vector<Record> early_progress;
    std::function<void()> during_start;  ///< a session's run, before its record
    bool no_record = false;              ///< a session's run prints no record at all: none kept
    bool playlist = false;  ///< a session's `info` is a playlist's first entry's record
    std::function<void()> during_download;  ///< runs after the reports, before the outcome
    std::optional<std::string> download_error;
    std::vector<DownloadedFile> files;  ///< returned by a download that succeeds
    /// Answers of probe_media by path: a number is one stream of that playing time, a
    /// text makes the probe throw ExtractorError with it. A path listed in `probes` is
    /// answered from there; one listed nowhere is one stream with no stated time. Every
    /// answer but those of `probes` reads to its end.
    std::map<std::string, std::variant<double, std::string>> durations;
    std::map<std::string, MediaProbe> probes;
    bool no_probe = false;  ///< probe_media finds no probe program
  };

  /// One script per open, taken in order; when none is left, `fallback` serves.
  std::deque<Script> scripts;
  Script fallback;

  /// The option set of each open, and each call as "open", "extract_info URL",
  /// "download URL URL...", "probe_media PATH", "close".
  std::vector<OptionSet> opened;
  std::vector<std::string> calls;

  /// What start_download_session starts, as a script: its `info` is the first record,
  /// its `progress` the reports of continue_download (which then goes on as a download
  /// does), its `info_error` the run's failure before its record; its probes answer the
  /// session's probe_media. Nothing: the next script serves, as for open (`scripts`, else
  /// `fallback`): the real factory starts a session whenever its program and the option
  /// set allow, and a script's `no_record` is its run that printed no record.
  std::optional<Script> session;
  /// It starts no session at all, as the real factory without a program or for an option
  /// set it cannot map: the downloader opens an extractor.
  bool no_sessions = false;

  /// The address and option set of each start_download_session, in order; calls are
  /// recorded as "start_download_session URL", "continue_download", "probe_media PATH",
  /// "abandon", and "end" for a session destroyed neither continued nor abandoned.
  std::vector<std::pair<std::string, OptionSet>> sessions;
  std::vector<SessionStart> starts;

  std::unique_ptr<Extractor> open(const OptionSet& options) override;
  std::unique_ptr<DownloadSession> start_download_session(const std::string& url,
                                                          const OptionSet& options,
                                                          SessionStart start) override;
};

}  // namespace mirelune::testing_support
