// How values appear inside human-readable lines and texts built from pieces.
#pragma once

#include <string>

#include "core/record.h"

namespace mirelune {

/// The printed form of a value: a text unchanged, a whole number in decimal digits, a
/// real number by format_real (core/real_form.h), null as "None", true and false as "True" and
/// "False"; lists and records in the extractor's own display form.
std::string printed_form(const Record& value);

/// `value` in positional form with one digit after the point, the exact binary value
/// rounded to nearest, ties to even (12.25 gives 12.2): a progress line's percentage, a
/// playing time in a failure text.
std::string one_decimal_form(double value);

/// The printed form of `record[key]`, "None" when the key is absent or `record` is no
/// keyed record.
std::string printed_entry(const Record& record, const char* key);

}  // namespace mirelune
