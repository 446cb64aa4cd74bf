// The video_info record of `info`: five descriptive keys and one summary per stream that
// carries video, made from the extractor's metadata record.
#pragma once

#include "core/record.h"

namespace mirelune {

/// The video_info record of `metadata`. Throws std::runtime_error for a record of the
/// wrong shape: no keyed record, "formats" null or no list, an entry that is no record.
Record summarize_video_info(const Record& metadata);

}  // namespace mirelune
