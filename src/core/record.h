// The one value type of the program.
#pragma once

#include <nlohmann/json.hpp>

namespace mirelune {

/// Option sets, metadata records, progress reports and written records alike: keys keep
/// their insertion order and numbers keep their kind, whole or real.
using Record = nlohmann::ordered_json;

}  // namespace mirelune
