// Lower-case hexadecimal digits, as every escape and every generated name of ours writes
// them: one digit, a number's last digits, and the escape "\uXXXX".
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

/// The lower-case hexadecimal digit of the low four bits of `value`.
inline char hex_digit(std::uint64_t value) { return "0123456789abcdef"[value & 15]; }

/// Appends the last `digits` hexadecimal digits of `value`, the most significant first
/// (`append_hex(out, 0x1f, 4)` appends "001f").
inline void append_hex(std::string& out, std::uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex_digit(value >> shift);
}

/// Appends the escape "\uXXXX" of the UTF-16 unit in the low 16 bits of `unit`, as JSON
/// writes it.
inline void append_unicode_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  append_hex(out, unit, 4);
}

}  // namespace mirelune
