// White space and trimming.
#include "core/text.h"

namespace mirelune {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim_space(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

}  // namespace mirelune
