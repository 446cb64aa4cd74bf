// Plain text helpers shared by the layers: white space as C's isspace sees it in the
// "C" locale, and the word characters of names. Nothing here throws but std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace mirelune {

/// True for ' ', '\t', '\n', '\r', '\f' and '\v'.
bool is_space(char c);

/// True when `text` holds nothing but is_space() characters (or nothing).
bool is_blank(std::string_view text);

/// `text` without white space at either end.
std::string trim_space(std::string_view text);

/// True for the white space that Python's str.strip() and int() skip in ASCII: is_space()
/// and the separators 0x1C-0x1F.
bool is_python_space(char c);

/// True for the characters that Python's str.isspace() takes for white space, which its
/// regular expressions' \s matches: is_python_space() and U+0085, U+00A0, U+1680,
/// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_python_space_code(char32_t code);

/// True for an ASCII letter, digit or '_': a character of a name in Python, and of a
/// yt-dlp post-processor's name.
bool is_word_char(char c);

}  // namespace mirelune
