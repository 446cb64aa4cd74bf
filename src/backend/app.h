// One run of the program: parse the command line, create the downloader, apply the
// download folder, dispatch the command and write its record as the last line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// Exit statuses of a run.
constexpr int kExitOk = 0;           ///< a command's record was written, or the help text
constexpr int kExitRecordError = 1;  ///< the front end's own error record was written
constexpr int kExitUsage = 2;        ///< bad command line: synopsis and message on `err`
constexpr int kExitFailure = 3;      ///< unexpected failure: a diagnostic on `err`, no record

/// Runs one request. `args` is the whole argument vector, the program's name first.
/// Every line for standard output, the help text included, goes through `out`; only
/// usage errors and unexpected failures are written to `err`. The downloader works on
/// `files`, the file system that `extractors` was made with. Returns the exit status.
int run_backend(const std::vector<std::string>& args, Output& out, std::FILE* err,
                platform::FileSystem& files, ExtractorFactory& extractors);

}  // namespace mirelune
