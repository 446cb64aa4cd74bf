// One run of the program: parse the command line, create the downloader, apply the
// download folder, dispatch the command and write its record as the last line.
#pragma once

#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// Exit statuses of a run.
constexpr int kExitOk = 0;           ///< a command's record was written, or the help text
constexpr int kExitRecordError = 1;  ///< the front end's own error record was written
constexpr int kExitUsage = 2;        ///< bad command line: synopsis and message on the error stream
constexpr int kExitFailure = 3;      ///< unexpected failure: a diagnostic there, no record

/// Runs one request. `args` is the whole argument vector, the program's name first.
/// Everything it prints goes through `out`: each line for standard output, the help text
/// included, by out.line(), and each diagnostic for the error stream by out.warning(): a
/// usage error, a download lock that could not be taken, an unexpected failure, and the
/// downloader's warnings (a missing ffprobe or ffmpeg). The downloader works on `files`,
/// the file system that `extractors` was made with. Returns the exit status. Never throws
/// but std::bad_alloc: a failure that the commands do not turn into a record is a
/// diagnostic and kExitFailure.
int run_backend(const std::vector<std::string>& args, Output& out, platform::FileSystem& files,
                ExtractorFactory& extractors);

}  // namespace mirelune
