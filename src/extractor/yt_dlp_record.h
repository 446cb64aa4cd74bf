// The record handed back to yt-dlp, as the program reads it back.
#pragma once

#include <string>

#include "core/record.h"

namespace mirelune {

/// `record` as the program reads it back with --load-info-json -: one line of ASCII JSON
/// in nlohmann's compact form (ill-formed UTF-8 replaced), without its "webpage_url"; a
/// live stream's "title" is its "fulltitle", the title before yt-dlp dated it.
std::string reload_input(const Record& record);

}  // namespace mirelune
