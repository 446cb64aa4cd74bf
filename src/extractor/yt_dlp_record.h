// The record between us and yt-dlp: as the program reads it back, and what it selected.
#pragma once

#include <optional>
#include <string>

#include "core/record.h"

namespace mirelune {

/// `record` as the program reads it back with --load-info-json -: one line of ASCII JSON
/// in nlohmann's compact form (ill-formed UTF-8 replaced), without its "webpage_url".
std::string reload_input(const Record& record);

/// What the program selected for a record it printed: its "format_id" ("V+A" for a merge).
std::optional<std::string> selected_format(const Record& record);

}  // namespace mirelune
