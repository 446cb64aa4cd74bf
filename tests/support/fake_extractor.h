// A scripted extractor for tests: records every option set it is opened with and every
// call, and replays scripted metadata records, progress reports and failures.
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
    std::vector<Record> progress;           ///< handed to the hooks, in order, by download
    std::function<void()> during_download;  ///< runs after the reports, before the outcome
    std::optional<std::string> download_error;
    std::vector<std::string> unfinished_files;  ///< carried by the download failure
    std::vector<DownloadedFile> files;          ///< returned by a download that succeeds
    /// Answers of probe_media by path: a number is one stream of that playing time, a
    /// text makes the probe throw ExtractorError with it. A path listed in `probes` is
    /// answered from there; one listed nowhere is one stream with no stated time. Every
    /// answer but those of `probes` reads to its end.
    std::map<std::string, std::variant<double, std::string>> durations;
    std::map<std::string, MediaProbe> probes;
    bool no_probe = false;  ///< probe_media finds no probe program
    std::optional<std::string> close_error;
  };

  /// One script per open, taken in order; when none is left, `fallback` serves.
  std::deque<Script> scripts;
  Script fallback;

  /// The option set and use of each open, and each call as "open", "extract_info URL",
  /// "download URL URL...", "probe_media PATH", "close".
  std::vector<OptionSet> opened;
  std::vector<ExtractorUse> uses;
  std::vector<std::string> calls;

  /// The address and option set of each announced one-run download, in order.
  std::vector<std::pair<std::string, OptionSet>> one_runs;

  std::unique_ptr<Extractor> open(const OptionSet& options, ExtractorUse use) override;
  std::unique_ptr<OneRunDownload> announce_one_run(const std::string& url,
                                                   const OptionSet& options) override;
};

}  // namespace mirelune::testing_support
