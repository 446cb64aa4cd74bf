// Records as the single JSON line that ends a run's standard output.
#pragma once

#include <string>

#include "core/record.h"

namespace mirelune {

/// `record` as one line of pure-ASCII JSON, without the line end: keys in insertion
/// order, ", " and ": " as separators, every character outside 0x20..0x7E escaped
/// (\b \f \n \r \t by name, others as \uXXXX, UTF-16 surrogate pairs above U+FFFF), '"'
/// and '\' as \" and \\, whole numbers exact, real numbers by
/// format_real (NaN, Infinity, -Infinity bare). A byte of a text that is not part of valid
/// UTF-8 is written as U+FFFD, one per maximal ill-formed sequence. Never throws but
/// std::bad_alloc.
std::string json_line(const Record& record);

}  // namespace mirelune
