// Reads the JSON that the extractor program prints, as Python's JSON writer makes it: the
// bare tokens NaN, Infinity and -Infinity are real numbers there.
#pragma once

#include <stdexcept>
#include <string_view>

#include "core/record.h"

namespace mirelune {

/// JSON text that cannot be read. what() says what is wrong and at which byte.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads one JSON value, with white space around it allowed. Keys keep their order (a
/// repeated key keeps its first place and its last value); a number without fraction or
/// exponent is whole (unsigned when not negative) while it fits 64 bits, real otherwise.
/// A lone surrogate escape becomes U+FFFD. Throws JsonReadError, also for text that is
/// not UTF-8.
Record read_json(std::string_view text);

}  // namespace mirelune
