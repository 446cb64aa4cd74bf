// The download's progress callback: one line per progress report that qualifies.
#pragma once

#include "core/output.h"
#include "extractor/extractor.h"

namespace mirelune {

/// Prints "Progress: ..." for a "downloading" report whose total is above 0 and
/// "Download finished successfully" for a "finished" one; nothing for any other. Keeps no
/// state. Throws std::runtime_error for a total or downloaded amount that is no number.
void progress_hook(const Record& report, Output& out);

/// Sets the "progress_hooks" entry of `options` to a new list that holds progress_hook
/// alone, printing to `out`, which must outlive the option set's use.
void add_progress_hook(OptionSet& options, Output& out);

}  // namespace mirelune
