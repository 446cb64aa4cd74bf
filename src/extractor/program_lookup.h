// Where the programs the extractor runs are found: beside our executable (the rule of
// platform::program_beside_executable), else in given folders, else on the search path.
// Used for yt-dlp, and for FFmpeg's probe and FFmpeg (media_probe.h).
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace mirelune {

/// The program file called `stem` (files.executable_name(stem)) in the first place that
/// has it as a regular file: beside our executable, then each folder of `also_in` in
/// order, then the search path. "" when none has it. Never throws: an executable folder
/// that cannot be found is passed over.
std::string find_program(const platform::FileSystem& files, const std::string& stem,
                         const std::vector<std::string>& also_in = {});

}  // namespace mirelune
