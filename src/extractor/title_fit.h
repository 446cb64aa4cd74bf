// A title shortened to fit a file name: the output template's "%(title)s" fields and the
// yt-dlp arguments that prepare the shortened title, for a file system's name limit.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace mirelune {

/// The output template `path` with each "%(title)s" field shortened to fit a file name of
/// `limit`, as prepared by fitted_title_arguments().
std::string fitted_template(const std::string& path, const platform::FileNameLimit& limit);

/// The --parse-metadata arguments that replace the title as a file name holds it, mark it
/// where its file name would be a Windows device (with `device_names`), and cut it for
/// `limit` without parting a character from its combining marks.
std::vector<std::string> fitted_title_arguments(bool device_names,
                                                const platform::FileNameLimit& limit);

}  // namespace mirelune
