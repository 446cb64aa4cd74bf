// How values appear inside human-readable lines and texts built from pieces.
#pragma once

#include <string>

#include "core/record.h"

namespace mirelune {

/// A real number in the fewest significant digits that read back as the same value:
/// positional with at least one digit after the point for magnitudes in [1e-4, 1e16)
/// (500000.0, 0.0001), scientific outside it with a signed exponent of at least two
/// digits (1e-05, 1e+16, 1.5e-07); 0.0 and -0.0. NaN, Infinity and -Infinity as written.
std::string format_real(double value);

/// The printed form of a value: a text unchanged, a whole number in decimal digits, a
/// real number by format_real, null as "None", true and false as "True" and "False";
/// lists and records in the extractor's own display form.
std::string printed_form(const Record& value);

/// The printed form of `record[key]`, "None" when the key is absent or `record` is no
/// keyed record.
std::string printed_entry(const Record& record, const char* key);

}  // namespace mirelune
