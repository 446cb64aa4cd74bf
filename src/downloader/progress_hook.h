// The download's progress callback: one line per progress report that qualifies.
#pragma once

#include <string>

#include "core/output.h"
#include "extractor/extractor.h"

namespace mirelune {

/// `value` in positional form with one digit after the point, the exact binary value
/// rounded to nearest, ties to even (12.25 gives 12.2).
std::string format_percent(double value);

/// Prints "Progress: ..." for a "downloading" report whose total is above 0 and
/// "Download finished successfully" for a "finished" one; nothing for any other. Keeps no
/// state. Throws std::runtime_error for a total or downloaded amount that is no number.
void progress_hook(const Record& report, Output& out);

}  // namespace mirelune
