// Small questions about values that several layers ask alike. Neither throws.
#pragma once

#include "core/record.h"

namespace mirelune {

/// True for null, false, a number equal to zero, "", [] and {}.
bool is_empty_value(const Record& value);

/// True when `record[key]` is present and not empty.
bool has_non_empty(const Record& record, const char* key);

}  // namespace mirelune
