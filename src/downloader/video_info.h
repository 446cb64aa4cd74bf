// The video_info record of `info`: five descriptive keys and one summary per stream that
// carries video, made from the extractor's metadata record.
#pragma once

#include "extractor/extractor.h"

namespace mirelune {

/// True for null, false, a number equal to zero, "", [] and {}.
bool is_empty_value(const Record& value);

/// True when `record` is a keyed record holding `key` (null counts as present).
bool has_key(const Record& record, const char* key);

/// True when `record[key]` is present and not empty.
bool has_non_empty(const Record& record, const char* key);

/// True when `record[key]` is exactly the text "none": the stream lacks that medium.
bool is_none_codec(const Record& record, const char* key);

/// The video_info record of `metadata`. Throws std::runtime_error for a record of the
/// wrong shape: no keyed record, "formats" null or no list, an entry that is no record.
Record summarize_video_info(const Record& metadata);

}  // namespace mirelune
