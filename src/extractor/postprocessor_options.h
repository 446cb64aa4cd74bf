// The option set's post-processing entries in yt-dlp's command-line syntax: each step of
// "postprocessors" as a --use-postprocessor text, and the owner of "postprocessor_args".
// Each throws ExtractorError (unusable_option())
// for a step or a name that has no yt-dlp form.
#pragma once

#include <string>

#include "core/record.h"

namespace mirelune {

/// The step (a keyed record with a "key" text) as NAME:KEY=VALUE;KEY=VALUE, which yt-dlp
/// splits at the first ':', at each ';' and at each entry's first '='.
std::string postprocessor_argument(const Record& step);

/// The name yt-dlp looks the arguments of "postprocessor_args" up by: a step's "FFmpeg..."
/// key without that prefix (its FFmpegExtractAudio step reads them as "ExtractAudio");
/// other names as given. NAME or NAME+NAME, word characters only.
std::string argument_owner(const std::string& name);

/// The arguments of one owner as yt-dlp splits them, the way a POSIX shell would.
std::string shell_quoted(const std::string& argument);

}  // namespace mirelune
