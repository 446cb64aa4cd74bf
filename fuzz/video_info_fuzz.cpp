// Fuzzes the metadata summary of `info`: the input is the extractor's metadata record as
// JSON text, summarized and written as the program's last line.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "backend/json_line.h"
#include "core/json_reader.h"
#include "downloader/video_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirelune::Record metadata;
  try {
    metadata = mirelune::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const mirelune::JsonReadError&) {
    return 0;
  }
  try {
    mirelune::json_line(mirelune::summarize_video_info(metadata));
  } catch (const std::runtime_error&) {
    // A record of the wrong shape is refused; that is a result, not a fault.
  }
  return 0;
}
