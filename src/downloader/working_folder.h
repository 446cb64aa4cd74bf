// Where a download works: its working folder, made here (what goes from it is removal.h's),
// and the checked folder by which its finished file reaches the download folder. Each download
// works in a folder of its own inside the download folder, named after its address, so that yt-dlp
// never sees, converts or replaces a file that was there and two downloads never share a working
// file; an interrupted download resumes in the same folder. The back end moves each finished file
// out itself, never over another file (file_placement.h), by way of the address's checked folder,
// which no rule removes a file from.
#pragma once

#include <optional>
#include <string>

#include "core/output.h"
#include "downloader/file_placement.h"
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

/// What a run may move: its own files are exactly the entries of `own_folder`, the working
/// folder that it made or took up as its own, named in the resolved form
/// (create_resolved_folder), as they are for removal.h's rule. The path there of the file at
/// `reported` (a path as the extractor reports it, spelled as it likes) when its folder, resolved,
/// is `own_folder`; nothing otherwise. A path's spelling never decides: both folders are named by
/// resolved_folder() and compare in that one form. Never throws.
std::optional<std::string> own_file(const platform::FileSystem& files,
                                    const std::string& own_folder, const std::string& reported);

/// The folder in an address's working folder where a finished file that passed its check
/// waits to be moved into the download folder. No rule removes a file in it: the next run of
/// the address, whatever its choice, moves it out first (deliver_waiting_files).
inline constexpr char kCheckedFolderName[] = "checked";

/// Moves each regular file of the checked folder of `address_folder` (when it is a private
/// folder) into the download folder `folder` by place_finished_file, with a line for each:
/// "Saved: NAME", or the lines of a name taken ("Saved as NAME: OWN is another file already
/// in the folder", "Already in the folder with the same content: NAME"); one that still
/// cannot be moved stays, with "Checked file kept for the next run: REASON". The checked
/// folder goes once empty. Never throws an ordinary failure.
void deliver_waiting_files(platform::FileSystem& files, const std::string& address_folder,
                           const std::string& folder, Output& out);

/// Makes, or accepts as the user's own (create_private_folder), the working folder of a
/// download of `url` with `quality` and `output_format` in the resolved download folder
/// `folder`: the choice's folder in the address's; moves out what an earlier run checked and
/// could not move (deliver_waiting_files), removes what other choices left
/// (remove_other_choices) and the forsaken working folders of other addresses; returns the
/// choice's folder. Throws the file system's failure when a folder is refused (a link,
/// another user's, one open to others: left as it is), with nothing removed.
std::string make_working_folder(platform::FileSystem& files, const std::string& folder,
                                const std::string& url, const std::string& quality,
                                const std::string& output_format, Output& out);

/// Moves the finished file at `path`, which passed its check, into the download folder
/// `folder` as place_finished_file does, by way of the checked folder of the address's
/// working folder `address_folder`: when the last move fails, the file waits there and the
/// failure names it there. Where the checked folder cannot be had, or holds that name, the
/// file goes from `path`. Throws the failure of place_finished_file.
PlacedFile deliver_checked_file(platform::FileSystem& files, const std::string& path,
                                const std::string& address_folder, const std::string& folder);

}  // namespace mirelune
