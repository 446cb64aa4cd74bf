// The video_info record of `info`: five descriptive keys and one summary per stream that
// carries video, made from the extractor's metadata record.
#pragma once

#include "core/record.h"
#include "core/values.h"

namespace mirelune {

/// True when `record[key]` is exactly the text "none": the stream lacks that medium.
bool is_none_codec(const Record& record, const char* key);

/// The shape checks of a metadata record, shared by the summary, the planner and the
/// listing, each with its failure text (std::runtime_error):
/// the "formats" value of `metadata`, nullptr when it has none; throws when `metadata` is
/// no keyed record.
const Record* find_formats(const Record& metadata);
/// `formats` itself when it is a list; throws for null or any other value.
const Record& format_list(const Record& formats);
/// `entry` itself when it is a keyed record; throws otherwise.
const Record& format_entry(const Record& entry);

/// The video_info record of `metadata`. Throws std::runtime_error for a record of the
/// wrong shape: no keyed record, "formats" null or no list, an entry that is no record.
Record summarize_video_info(const Record& metadata);

}  // namespace mirelune
