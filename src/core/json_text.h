// What the JSON reader and the JSON writer share about the inside of a JSON text.
#pragma once

#include <cstddef>
#include <string_view>

namespace mirelune {

/// The end of the run of bytes from `from` on that a JSON text holds as they stand: 0x20 up
/// to `last` (0x7F for reading, 0x7E for the ASCII writer), but the quote and the backslash.
/// Looks at eight bytes at a time.
std::size_t json_plain_run_end(std::string_view text, std::size_t from, unsigned char last);

}  // namespace mirelune
