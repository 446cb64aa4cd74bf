// The final name of a finished file in the download folder: its own, never over another
// file; the numbered name of a second copy; the line that tells the user what was done.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace mirelune {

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

/// The line that tells where a finished file named `own` went when it did not keep its own
/// name: "Saved as NAME: OWN is another file already in the folder", "Already in the folder
/// with the same content: NAME"; nothing when it did. Pure.
std::optional<std::string> placed_line(const PlacedFile& placed, const std::string& own);

/// Moves the finished file at `path` into `folder` under its own name, never replacing
/// what is there. When the name is taken, a file there with the same bytes is kept and
/// the one at `path` removed (remove_placed_duplicate); otherwise the file goes under the
/// first free name of numbered_file_name, a taken one with the same bytes again counting
/// as already there. Throws the file system's failure, or "no free name for NAME in
/// FOLDER" after 9999.
PlacedFile place_finished_file(platform::FileSystem& files, const std::string& path,
                               const std::string& folder);

}  // namespace mirelune
