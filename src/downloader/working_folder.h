// Where a download works (its working folder, made and removed here) and how its finished
// file reaches the download folder. Each download works in a folder of its own inside the
// download folder, named after its address, so that yt-dlp never sees, converts or replaces
// a file that was there and two downloads never share a working file; an interrupted
// download resumes in the same folder. The back end moves each finished file out itself,
// never over another file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/output.h"
#include "platform/file_system.h"

namespace mirelune {

/// The name of the working folder of a download of `address`: ".mrl-" and 12
/// hexadecimal digits of the address's hash. Pure.
std::string working_folder_name(const std::string& address);

/// The name of the folder of one choice (the command's quality and format) inside the
/// address's working folder: 8 hexadecimal digits of their hash. A file made for one
/// choice is never used by a run for another: yt-dlp would take a finished file of
/// the same name as already downloaded, whatever it was made for. Pure.
std::string choice_folder_name(const std::string& quality, const std::string& output_format);

/// The one rule of what a run may move or remove: its own files are exactly the entries
/// of `own_folder`, the working folder that it made or took up as its own, named in the
/// resolved form (create_resolved_folder). The path there of the file at `reported` (a
/// path as the extractor reports it, spelled as it likes) when its folder, resolved, is
/// `own_folder`; nothing otherwise. A path's spelling never decides: both folders are
/// named by resolved_folder() and compare in that one form. Never throws.
std::optional<std::string> own_file(const platform::FileSystem& files,
                                    const std::string& own_folder, const std::string& reported);

/// Removes the run's own files (the entries of `own_folder`) that are regular files, with a line
/// "Removed partial file: NAME" for each, except those named in `kept`. Nothing that is not a
/// regular file is removed. Each failure is printed as "Error cleaning up partial files:
/// REASON" and ends nothing but its own removal; `out` null prints nothing. Never throws
/// an ordinary failure.
void remove_own_files(platform::FileSystem& files, const std::string& own_folder,
                      const std::vector<std::string>& kept, Output* out);

/// Removes `own_folder` (a folder the run made or took up) when it is empty; a failure
/// is printed as remove_own_files prints it. Never throws an ordinary failure.
void remove_empty_own_folder(platform::FileSystem& files, const std::string& own_folder,
                             Output& out);

/// Clears `address_folder` (the run made it or accepted it as its own, create_private_folder)
/// for the choice `choice_name`: every other entry in it goes (the folder of another choice,
/// once accepted as the user's own itself, with its files; a file), so that nothing made for
/// another choice stays. The folder of the choice, which an interrupted run of it left, stays for
/// yt-dlp to resume. Never throws an ordinary failure; failures are printed as remove_own_files
/// does.
void remove_other_choices(platform::FileSystem& files, const std::string& address_folder,
                          const std::string& choice_name, Output& out);

/// Makes, or accepts as the user's own (create_private_folder), the working folder of a
/// download of `url` with `quality` and `output_format` in the resolved download folder
/// `folder`: the choice's folder in the address's; removes what other choices left there
/// (remove_other_choices) and the forsaken working folders of other addresses; returns
/// the choice's folder. Throws the file system's failure when a folder is refused, with
/// nothing removed.
std::string make_working_folder(platform::FileSystem& files, const std::string& folder,
                                const std::string& url, const std::string& quality,
                                const std::string& output_format, Output& out);

/// How long a working folder of another address stays untouched before a download into
/// the same folder removes it: no run of that address took it up in that time, and a run
/// under way changes its files far more often.
constexpr std::int64_t kForsakenAfterSeconds = 30 * 24 * 60 * 60;

/// Removes from the download folder `folder` each working folder of another address than
/// the one named `own_name` (a name of working_folder_name()), or of the name earlier
/// versions gave one (".mirelune-" and 16 hexadecimal digits), that is the user's own
/// (create_private_folder accepts it) and in which neither it, nor a folder or file in
/// it, has changed for kForsakenAfterSeconds: its regular files, then its folders when
/// empty. Quiet; never throws an ordinary failure.
void remove_forsaken_working_folders(platform::FileSystem& files, const std::string& folder,
                                     const std::string& own_name);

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
