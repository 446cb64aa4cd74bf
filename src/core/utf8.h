// UTF-8, the program's text encoding: one decoder for everything that reads texts byte by
// byte (the JSON reader refuses what it finds ill-formed, the writers replace it).
// Nothing here throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelune::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

/// One step of decoding: the code point and the bytes it took.
struct Decoded {
  char32_t code;
  std::size_t length;
  bool valid;
};

/// Decodes the sequence at the start of `text`, which must not be empty. Overlong forms,
/// surrogates and values past U+10FFFF are ill-formed. For ill-formed input `valid` is
/// false, `code` is U+FFFD and `length` is that of the maximal prefix of a valid sequence
/// (at least 1), as the Unicode standard recommends for replacing: the next byte is where
/// decoding goes on.
Decoded decode(std::string_view text);

/// Appends the UTF-8 form of `code`, which must be at most U+10FFFF.
void append(std::string& out, char32_t code);

}  // namespace mirelune::utf8
