// White space, trimming and word characters.
#include "core/text.h"

namespace mirelune {

// Spelt out instead of calling isspace, so the answer does not hang on the locale and a negative
// char is simply no match.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_blank(std::string_view text) {
  for (char c : text)
    if (!is_space(c)) return false;
  return true;
}

// For a blank text the first loop runs up to `last`, the second then has nothing to do, and the
// result is "".
std::string trim_space(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

bool is_python_space(char c) { return is_space(c) || (c >= 0x1C && c <= 0x1F); }

bool is_python_space_code(char32_t code) {
  // The range test must come before the cast: cut to a char, U+0120 would become 0x20 and pass for
  // a space.
  if (code < 0x80) return is_python_space(static_cast<char>(code));
  return code == 0x85 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) ||
         code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace mirelune
