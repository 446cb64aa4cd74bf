// The extractor's output template ("outtmpl"), where "%(title)s" is a field of the record
// and, on yt-dlp's command line, "$NAME" an environment variable: how plain text is
// written in it, and the folder it writes into. The yt-dlp mapping writes the option set's
// folder with it, and the folder it adds to a relative template.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/path.h"

namespace mirelune {

/// `text` as the output template reads it back unchanged: each "%" doubled, and each "$"
/// as the default value of a field that no record has (variables are expanded before
/// fields, and there is no escape for "$").
std::string template_literal(std::string_view text);

/// The folder that the output template `path` writes into, when no field or variable of
/// the template can change it (template_literal()'s text reads back as it was); nothing
/// otherwise. `style` tells its separators.
std::optional<std::string> template_folder(std::string_view path, PathStyle style);

}  // namespace mirelune
