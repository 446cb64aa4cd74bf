// Plain text helpers shared by the layers: white space as C's isspace sees it in the
// "C" locale.
#pragma once

#include <string>
#include <string_view>

namespace mirelune {

/// True for ' ', '\t', '\n', '\r', '\f' and '\v'.
bool is_space(char c);

/// `text` without white space at either end.
std::string trim_space(std::string_view text);

}  // namespace mirelune
