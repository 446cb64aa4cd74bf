/*
 * Pins down utf8::decode and utf8::append from both sides. A table feeds decode byte strings and
 * checks the three fields of each result: validity, code point and length. A second test sends
 * code points through append and back through decode, so the encoder is judged by the decoder that
 * the table describes.
 */
#include "core/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

// For ill-formed input the length covers the longest start that could still have become a
// sequence, and is at least 1. E2 82 followed by "A" gives 2, leaving the "A" to be decoded next;
// E0 80 AF gives 1, because 80 can't follow E0.
TEST(Utf8Test, DecodesOneSequenceOrItsMaximalIllFormedPart) {
  struct {
    const char* name;
    // The NUL row passes a count, since a string built from a bare literal ends at its first zero
    // byte.
    std::string bytes;
    bool valid;
    char32_t code;  // U+FFFD for ill-formed input
    size_t length;
  } cases[] = {
      {"ASCII", "A", true, 0x41, 1},
      {"NUL", std::string(1, '\0'), true, 0, 1},
      {"DEL", "\x7f", true, 0x7F, 1},
      {"two-byte lowest", "\xc2\x80", true, 0x80, 2},
      {"two-byte highest", "\xdf\xbf", true, 0x7FF, 2},
      {"three-byte lowest", "\xe0\xa0\x80", true, 0x800, 3},
      {"below the surrogates", "\xed\x9f\xbf", true, 0xD7FF, 3},
      {"above the surrogates", "\xee\x80\x80", true, 0xE000, 3},
      {"three-byte highest", "\xef\xbf\xbf", true, 0xFFFF, 3},
      {"four-byte lowest", "\xf0\x90\x80\x80", true, 0x10000, 4},
      {"highest code point", "\xf4\x8f\xbf\xbf", true, 0x10FFFF, 4},
      {"only the first sequence", "\xc3\xa9\xc3\xa9", true, 0xE9, 2},
      {"lone continuation byte", "\x80", false, 0xFFFD, 1},
      {"byte that never starts one", "\xff", false, 0xFFFD, 1},
      {"overlong two-byte lead", "\xc0\xaf", false, 0xFFFD, 1},
      {"overlong two-byte lead C1", "\xc1\xbf", false, 0xFFFD, 1},
      {"overlong three-byte", "\xe0\x80\xaf", false, 0xFFFD, 1},
      {"overlong four-byte", "\xf0\x80\x80\xaf", false, 0xFFFD, 1},
      {"high surrogate", "\xed\xa0\x80", false, 0xFFFD, 1},
      {"low surrogate", "\xed\xbf\xbf", false, 0xFFFD, 1},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false, 0xFFFD, 1},
      {"lead past F4", "\xf5\x80\x80\x80", false, 0xFFFD, 1},
      {"two-byte cut at the end", "\xc3", false, 0xFFFD, 1},
      {"three-byte cut at the end", "\xe2\x82", false, 0xFFFD, 2},
      {"four-byte cut at the end", "\xf0\x9f\x98", false, 0xFFFD, 3},
      {"three-byte cut by ASCII",
       "\xe2\x82"
       "A",
       false, 0xFFFD, 2},
      {"four-byte cut by a lead", "\xf0\x9f\xc3\xa9", false, 0xFFFD, 2},
      {"third byte no continuation", "\xe2\x28\xa1", false, 0xFFFD, 1},
  };
  for (const auto& row : cases) {
    utf8::Decoded decoded = utf8::decode(row.bytes);
    EXPECT_EQ(row.valid, decoded.valid) << row.name;
    EXPECT_EQ(static_cast<unsigned>(row.code), static_cast<unsigned>(decoded.code)) << row.name;
    EXPECT_EQ(row.length, decoded.length) << row.name;
  }
}

TEST(Utf8Test, EncodesWhatItDecodes) {
  // The values sit on both sides of each change of length and of the surrogate gap. U+FFFD is
  // among them because it must decode as valid: only the flag tells it from the mark of an error.
  for (char32_t code : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                        0x10000u, 0x10FFFFu}) {
    std::string bytes;
    utf8::append(bytes, code);
    utf8::Decoded decoded = utf8::decode(bytes);
    EXPECT_TRUE(decoded.valid) << static_cast<unsigned>(code);
    EXPECT_EQ(static_cast<unsigned>(code), static_cast<unsigned>(decoded.code));
    EXPECT_EQ(bytes.size(), decoded.length) << static_cast<unsigned>(code);
  }
}

}  // namespace
}  // namespace mirelune
