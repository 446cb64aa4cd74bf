// Fuzzes the download planner over arbitrary format lists. The input is the quality text,
// a line end, the format text, a line end, and the metadata record that the scripted
// extractor answers, as JSON text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backend/json_line.h"
#include "core/json_reader.h"
#include "core/output.h"
#include "downloader/youtube_downloader.h"
#include "support/capture_output.h"
#include "support/fake_extractor.h"
#include "support/memory_file_system.h"

namespace {

// Splits off the text up to the first line end.
std::string take_line(std::string_view& input) {
  std::size_t end = input.find('\n');
  std::string line(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mirelune::Record;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quality = take_line(input);
  std::string output_format = take_line(input);
  mirelune::testing_support::FakeExtractorFactory factory;
  try {
    factory.fallback.info = mirelune::read_json(input);
  } catch (const mirelune::JsonReadError&) {
    return 0;
  }
  mirelune::testing_support::CaptureOutput out;
  mirelune::testing_support::MemoryFileSystem files;
  mirelune::YouTubeDownloader downloader(factory, files, out);
  mirelune::OptionSet options;
  try {
    options = downloader.plan_download("https://example.invalid/v", quality, output_format, options)
                  .options;
    mirelune::json_line(options.values);
  } catch (const std::runtime_error&) {
    // Metadata of the wrong shape or a height that is no number is refused.
  }
  // Every extractor the planner opened is closed, on every path.
  std::size_t opens = 0, closes = 0;
  for (const std::string& call : factory.calls) {
    opens += call == "open";
    closes += call == "close";
  }
  if (opens != closes) __builtin_trap();
  return 0;
}
