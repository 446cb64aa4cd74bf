// Fuzzes the JSON line writer. Input that reads as JSON is written as a line, which must
// be printable ASCII and read back as the very same value; the raw input as one text
// must come back as a text too, unchanged when it is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "backend/json_line.h"
#include "core/json_reader.h"

namespace {

bool is_printable_ascii(const std::string& line) {
  for (char c : line)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool is_valid_utf8(const std::string& text) {
  try {
    mirelune::Record(text).dump();
    return true;
  } catch (const mirelune::Record::type_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mirelune::Record;
  Record parsed = Record::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    std::string line = mirelune::json_line(parsed);
    if (!is_printable_ascii(line)) __builtin_trap();
    if (mirelune::read_json(line) != parsed) __builtin_trap();
  }

  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string line = mirelune::json_line(Record(raw));
  if (!is_printable_ascii(line)) __builtin_trap();
  Record back = mirelune::read_json(line);
  if (!back.is_string()) __builtin_trap();
  if (is_valid_utf8(raw) && back != raw) __builtin_trap();
  return 0;
}
