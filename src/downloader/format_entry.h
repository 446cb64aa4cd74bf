// The format entry of a metadata record as the planner and the info summary read it:
// where the "formats" list is, what its entries are, and whether a stream lacks a medium.
#pragma once

#include "core/record.h"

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

}  // namespace mirelune
