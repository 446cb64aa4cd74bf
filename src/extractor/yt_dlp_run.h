// One run of the yt-dlp program, and the failure text that its end gives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/error_stream_tail.h"
#include "platform/process.h"

namespace mirelune {

/// The folder of `path`; a root ("/", "C:\") keeps its separator; "" without a folder.
std::string folder_of(const std::string& path);

/// One run of the program, with what its error stream leaves for the failure text. Every
/// failure is thrown as ExtractorError.
class YtDlpRun {
 public:
  /// Starts `arguments` (the program first) in `folder`, writing `input` to its standard
  /// input.
  YtDlpRun(std::vector<std::string> arguments, const std::string& folder,
           std::optional<std::string> input = std::nullopt);

  /// The next standard output line, or std::nullopt at its end.
  std::optional<std::string> read_line();
  std::string read_all();

  /// Waits for the end; throws the failure text unless the program exited with 0.
  void finish();

  /// Ends the program and everything it started, and reaps it.
  void stop() noexcept;

 private:
  ErrorStreamTail tail_{"ERROR:"};
  std::unique_ptr<Process> process_;  // after tail_: its callback writes there
};

}  // namespace mirelune
