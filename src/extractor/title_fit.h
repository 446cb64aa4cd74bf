// A title shortened to fit a file name: the output template's "%(title)s" fields and the
// yt-dlp arguments that prepare the shortened title, for a file system's name limit and,
// on Windows, for the length of the whole path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace mirelune {

/// The longest path that Windows opens for a program without long-path support (MAX_PATH
/// less its closing zero), as the FFmpeg builds for Windows are.
inline constexpr std::size_t kWindowsPathLimit = 259;

/// The room a title has in the names of the files a download writes.
struct TitleRoom {
  std::size_t length = 0;       ///< in a file name, beside the longest endings there
  bool in_utf16_units = false;  ///< counted in UTF-16 units, else in UTF-8 bytes
  /// Where paths are held to kWindowsPathLimit: the UTF-16 units left there for the
  /// selected format's id and the title together (yt-dlp counts the id, whatever its
  /// length, when it has selected the format).
  std::optional<std::size_t> path_length;
};

/// The shortest format id that a folder near the path limit must leave room for, with one
/// character of a title and its device mark: that of most sites' formats.
inline constexpr std::size_t kShortestRoomForFormatId = 16;

/// The room for a title in the files that yt-dlp writes into `folder` (the output
/// template's folder as written, with its last separator; "" when unknown): `limit` less
/// the longest endings yt-dlp puts after a title and, with `windows_paths`, the path room
/// (kWindowsPathLimit less the folder in UTF-16 units and the endings there but the format
/// id; none for a "\\?\" path, which is handed to the file system as it is). Nothing when not
/// one character of a title fits, or, in a path, not one beside a format id of
/// kShortestRoomForFormatId characters.
std::optional<TitleRoom> title_room(std::string_view folder, const platform::FileNameLimit& limit,
                                    bool windows_paths);

/// The output template `path` with each "%(title)s" field shortened to `room`, as
/// prepared by fitted_title_arguments().
std::string fitted_template(const std::string& path, const TitleRoom& room);

/// The --parse-metadata and --replace-in-metadata arguments that replace the title as a
/// file name holds it and cut it for `room`, counted in its unit (a character past U+FFFF
/// two UTF-16 units) and, in a path, beside the selected format's id, without parting a
/// character from its combining marks; with `device_names` (Windows) they also take the
/// white space off both of its ends, name a title of white space alone "_", and mark it
/// where its file name would be a Windows device, after every step that removes a
/// character.
std::vector<std::string> fitted_title_arguments(bool device_names, const TitleRoom& room);

}  // namespace mirelune
