// The shortest round-trip digits of a real number, laid out positionally or in scientific
// form by its magnitude.
#include "core/real_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace mirelune {

std::string format_real(double value) {
  // NaN and the infinities must leave first: to_chars writes them without the exponent that the
  // parsing below looks for.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // -0.0 == 0 holds, so only signbit tells the two zeros apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e±XX.
  char buffer[64];
  std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits(1, text[0]);
  // With a single digit, as in "5e-324", 'e' stands at 1 and there is no point to skip.
  if (e > 1) digits.append(text.substr(2, e - 2));  // skip the point
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  if (exponent < -4 || exponent >= 16) {
    std::string result = sign + digits.substr(0, 1);
    if (digits.size() > 1) result += "." + digits.substr(1);
    result += exponent < 0 ? "e-" : "e+";
    // The number is written anew without the zero that to_chars padded it with, so 1e-05 gives "5"
    // here and needs the zero put back.
    std::string magnitude = std::to_string(std::abs(exponent));
    if (magnitude.size() < 2) magnitude.insert(0, "0");
    return result + magnitude;
  }
  // For 0.0015 the digits are "15" and the exponent is -3, so two zeros go between the point and
  // the digits.
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  // Digits before the point: 500000 has digits "5" and exponent 5, so whole is 6 and five zeros
  // are added; 123.45 has exponent 2 and is split after "123".
  size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace mirelune
