// Fuzzes the reading of the extractor's progress lines: the input is the text after the
// progress mark, read as JSON and, when it is a keyed record, handed to the progress hook.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/json_reader.h"
#include "core/output.h"
#include "downloader/progress_hook.h"
#include "support/capture_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirelune::Record report;
  try {
    report = mirelune::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const mirelune::JsonReadError&) {
    return 0;
  }
  if (!report.is_object()) return 0;
  mirelune::testing_support::CaptureOutput out;
  try {
    mirelune::progress_hook(report, out);
  } catch (const std::runtime_error&) {
    // An amount that is no number ends the download with a failure, not a crash.
  }
  // One report makes at most one line.
  if (out.lines.size() > 1) __builtin_trap();
  return 0;
}
