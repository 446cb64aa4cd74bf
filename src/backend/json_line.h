// Records as the single JSON line that ends a run's standard output.
#pragma once

#include <string>

#include "core/record.h"

namespace mirelune {

/// `record` as one line of pure-ASCII JSON, without the line end: written by append_json
/// (core/json_writer.h, which escapes every character outside 0x20..0x7E), with ", " and
/// ": " as separators and real numbers by format_real (NaN, Infinity, -Infinity bare).
/// Never throws but std::bad_alloc.
std::string json_line(const Record& record);

}  // namespace mirelune
