// The scan for the bytes that a JSON text holds as they stand.
#include "core/json_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace mirelune {

std::size_t json_plain_run_end(std::string_view text, std::size_t from, unsigned char last) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, text.data() + i, 8);
    uint64_t low7 = v & ~kHigh;
    // Each byte's high bit flags it; no sum carries into the next byte.
    uint64_t special = ((low7 + kOnes * (0x80 - 0x20)) | v) ^ kHigh;  // below 0x20
    special |= (low7 + kOnes * (0x7F - last)) | v;                    // above `last`
    special |= has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\'));
    special &= kHigh;
    // In a block the lowest flagged byte is the first that ends the run.
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
  }
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > last || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace mirelune
