// The one written form of a real number, shared by the JSON line and the printed form of
// a value, so that both show a number alike. Never throws but std::bad_alloc.
#pragma once

#include <string>

namespace mirelune {

/// A real number in the fewest significant digits that read back as the same value:
/// positional with at least one digit after the point for magnitudes in [1e-4, 1e16)
/// (500000.0, 0.0001), scientific outside it with a signed exponent of at least two
/// digits (1e-05, 1e+16, 1.5e-07); 0.0 and -0.0. NaN, Infinity and -Infinity as written.
std::string format_real(double value);

}  // namespace mirelune
