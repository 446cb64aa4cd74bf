// The one UTF-8 decoder: the next character of a text, or the ill-formed bytes it meets.
#include "core/utf8.h"

namespace mirelune::utf8 {

// Three bytes E2 82 AC show the path: the lead gives length 3 and code 2, then the two
// continuation bytes shift in 0x02 and 0x2C, which makes U+20AC.
Decoded decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code = 0;
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong two-byte forms, so they fall through to the last branch as
  // single ill-formed bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t taken = 1;
  for (; taken < length && taken < text.size(); ++taken) {
    unsigned char next = byte(taken);
    if (next < low || next > high) break;
    code = (code << 6) | (next & 0x3F);
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    low = 0x80, high = 0xBF;
  }
  // The byte that broke the sequence is not counted: E2 82 41 reports length 2, so the caller
  // decodes 41 next as "A".
  if (taken < length) return {kReplacement, taken, false};
  return {code, length, true};
}

void append(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the lead, the low six bits 0x29 into the second
    // byte.
    char bytes[] = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    out.append(bytes, 2);
  } else if (code < 0x10000) {
    char bytes[] = {static_cast<char>(0xE0 | (code >> 12)),
                    static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (code & 0x3F))};
    out.append(bytes, 3);
  } else {
    char bytes[] = {
        static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    out.append(bytes, 4);
  }
}

}  // namespace mirelune::utf8
