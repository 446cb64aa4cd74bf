// The one value type of the program, and the one record shape that two layers write.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace mirelune {

/// Option sets, metadata records, progress reports and written records alike: keys keep
/// their insertion order and numbers keep their kind, whole or real.
using Record = nlohmann::ordered_json;

/// The error record {"error": text}: the information query's failure, and the front
/// end's own.
inline Record error_record(const std::string& text) {
  Record record = Record::object();
  record["error"] = text;
  return record;
}

}  // namespace mirelune
