// Where a download works and how its finished file reaches the download folder. Each
// download works in a folder of its own inside the download folder, named after its
// address, so that yt-dlp never sees, converts or replaces a file that was there and two
// downloads never share a working file; an interrupted download resumes in the same folder.
// The back end moves each finished file out itself, never over another file.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace mirelune {

/// The name of the working folder of a download of `address`: ".mrl-" and 12
/// hexadecimal digits of the address's hash. Pure.
std::string working_folder_name(const std::string& address);

/// `name` with " (N)" put before its extension, as desktop downloaders name a second copy
/// ("T.mp4" and 1 give "T (1).mp4"; a name without extension gets it at its end). Pure.
std::string numbered_file_name(const std::string& name, unsigned number);

/// Where a finished file went.
struct PlacedFile {
  enum class How {
    moved,         ///< under its own name
    renamed,       ///< under `name`, since its own was taken by another file
    already_there  ///< `name` already held the same bytes: that file stays, ours is removed
  };
  How how = How::moved;
  std::string name;  ///< the name in the download folder
};

/// Moves the finished file at `path` into `folder` under its own name, never replacing
/// what is there. When the name is taken, a file there with the same bytes is kept and
/// the one at `path` removed; otherwise the file goes under the first free name of
/// numbered_file_name, a taken one with the same bytes again counting as already there.
/// Throws the file system's failure, or "no free name for NAME in FOLDER" after 9999.
PlacedFile place_finished_file(platform::FileSystem& files, const std::string& path,
                               const std::string& folder);

}  // namespace mirelune
