// The combining marks of Unicode: the characters that belong to the one before them.
#pragma once

#include <cstddef>

namespace mirelune {

struct CodeRange {
  char32_t first;
  char32_t last;
};

/// The ranges of the characters of general category Mn, Mc or Me (Unicode 14.0.0), in
/// ascending order, none adjacent to the next.
extern const CodeRange kCombiningMarks[];
extern const std::size_t kCombiningMarkRanges;

}  // namespace mirelune
