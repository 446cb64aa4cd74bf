// Where a download works (its working folder, made and removed here) and how its finished
// file reaches the download folder. Each download works in a folder of its own inside the
// download folder, named after its address, so that yt-dlp never sees, converts or replaces
// a file that was there and two downloads never share a working file; an interrupted
// download resumes in the same folder. The back end moves each finished file out itself,
// never over another file, by way of the address's checked folder, which no rule removes a
// file from. A working folder that no run took up for long goes, but only when the program
// made all of it and no run holds its lock; nothing else is ever touched.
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

/// The folder in an address's working folder where a finished file that passed its check
/// waits to be moved into the download folder. No rule removes a file in it: the next run of
/// the address, whatever its choice, moves it out first (deliver_waiting_files).
inline constexpr char kCheckedFolderName[] = "checked";

/// Whether `name` is exactly a working folder's name as working_folder_name writes them
/// (".mrl-" and 12 lower-case hexadecimal digits) or as earlier versions did (".mirelune-"
/// and 16). Pure.
bool is_working_folder_name(const std::string& name);

/// Whether `name` is shaped as choice_folder_name writes them: 8 lower-case hexadecimal
/// digits. Pure.
bool is_choice_folder_name(const std::string& name);

/// An entry as the removal of forsaken working folders judges it: its name, what the file
/// system shows of it (no link followed) and, for a folder, its entries, one level down.
struct FolderEntry {
  std::string name;
  platform::EntryStatus status;
  std::vector<FolderEntry> entries;
};

/// Whether `entry`, an entry of a download folder, is a forsaken working folder, all of
/// whose entries the program made: a folder named by is_working_folder_name, private to the
/// user as the program makes one (entry_status), holding nothing but such folders named by
/// is_choice_folder_name, which hold regular files alone; none of them changed for
/// kForsakenAfterSeconds. Anything else (a link, a FIFO, a deeper folder, an entry of
/// another name, a folder open to others or another user's, a checked file waiting to be
/// moved) makes it no forsaken working folder. Pure.
bool is_forsaken_working_folder(const FolderEntry& entry);

/// Clears `address_folder` (the run made it or accepted it as its own, create_private_folder)
/// for the choice `choice_name`: the regular files of each other choice's folder (a private
/// folder named by is_choice_folder_name) go, and the folder once empty, and so does a
/// regular file directly in it (an earlier layout's), so that nothing made for another
/// choice stays. The folder of the choice, which an interrupted run of it left, stays for
/// yt-dlp to resume; the checked folder, and anything the program does not make, stay as
/// they are. Never throws an ordinary failure; failures are printed as remove_own_files does.
void remove_other_choices(platform::FileSystem& files, const std::string& address_folder,
                          const std::string& choice_name, Output& out);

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

/// How long a working folder of another address stays untouched before a download into
/// the same folder removes it: no run of that address took it up in that time, and a run
/// under way changes its files far more often.
constexpr std::int64_t kForsakenAfterSeconds = 30 * 24 * 60 * 60;

/// Removes from the download folder `folder` (resolved) each working folder of another
/// address than the one named `own_name` (a name of working_folder_name()) that
/// is_forsaken_working_folder judges forsaken and whose download lock no run holds: the
/// lock is tried without waiting and held while the folder is judged and removed, its
/// regular files, then its folders. Anything else stays exactly as it is. Quiet; never
/// throws an ordinary failure.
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

/// Moves the finished file at `path`, which passed its check, into the download folder
/// `folder` as place_finished_file does, by way of the checked folder of the address's
/// working folder `address_folder`: when the last move fails, the file waits there and the
/// failure names it there. Where the checked folder cannot be had, or holds that name, the
/// file goes from `path`. Throws the failure of place_finished_file.
PlacedFile deliver_checked_file(platform::FileSystem& files, const std::string& path,
                                const std::string& address_folder, const std::string& folder);

/// Moves the finished file at `path` into `folder` under its own name, never replacing
/// what is there. When the name is taken, a file there with the same bytes is kept and
/// the one at `path` removed; otherwise the file goes under the first free name of
/// numbered_file_name, a taken one with the same bytes again counting as already there.
/// Throws the file system's failure, or "no free name for NAME in FOLDER" after 9999.
PlacedFile place_finished_file(platform::FileSystem& files, const std::string& path,
                               const std::string& folder);

}  // namespace mirelune
