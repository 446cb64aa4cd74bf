// JSON text in pure ASCII, as both outward forms of a record need it: the line the program
// prints and the record handed back to the extractor program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"

namespace mirelune {

/// How a value is laid out: the separators and the form of real numbers.
struct JsonLayout {
  std::string_view item_separator;  // between the elements of a list or a keyed record
  std::string_view key_separator;   // between a key and its value
  void (*append_real)(std::string& out, double value);
};

/// nlohmann's compact form, dump(-1): "," and ":", reals in its shortest round-trip form,
/// NaN and the infinities as null.
extern const JsonLayout kCompactJson;

/// Appends `value` as JSON: keys in insertion order, whole numbers exact, every character
/// outside 0x20..0x7E escaped (\b \f \n \r \t by name, others as \uXXXX in lower-case hex,
/// UTF-16 surrogate pairs above U+FFFF). A byte of a text that is not part of valid UTF-8
/// is written as U+FFFD, one per maximal ill-formed sequence. Binary values are written as
/// the list of their bytes, discarded ones as null. With `left_out`, the member of that key
/// of `value` (when a keyed record) is not written; nested records keep all theirs. Never
/// throws but std::bad_alloc.
void append_json(std::string& out, const Record& value, const JsonLayout& layout,
                 std::optional<std::string_view> left_out = std::nullopt);

}  // namespace mirelune
