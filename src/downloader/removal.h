// What a download removes, and nothing else. Every removal of the downloader is a call of
// this file; nothing outside it removes a file or a folder.
//
// Which files                          | When                         | Why
// -------------------------------------+------------------------------+---------------------------
// the plain files of the run's working | every ending that returns a  | partial files and
// folder, but a checked file not moved | record                       | leftovers of the run; an
// out; then that folder and the        | (cleanup_partial_files)      | interrupted run leaves
// address's folder, each once empty    |                              | them, to resume
//
// the plain files of the working       | a download session abandoned | written for another choice
// folder, quietly                      | for another choice           | than the download's
//                                      | (cleanup_partial_files)      |
//
// the plain files of another choice's  | the run taking the address's | yt-dlp takes a file made
// folder and that folder; a plain file | folder up                    | for another choice for one
// directly in the address's folder (an | (remove_other_choices)       | already downloaded
// older layout's)                      |                              |
//
// the plain files and choice folders   | the run taking the download  | an interrupted download
// of a forsaken working folder of      | folder up                    | never resumed would stay
// another address, under its download  | (remove_forsaken_working_    | hidden for good
// lock                                 | folders)                     |
//
// a finished file whose bytes the      | placement                    | the same video is there
// download folder holds under the name | (remove_placed_duplicate)    | already
// it takes                             |                              |
//
// the checked folder and the address's | after the checked files move | nothing is left in them
// folder when the choice's is refused, | out; a refused choice folder | for a later run
// each only once empty                 | (remove_folder_if_empty)     |
//
// A plain file is a regular file as the entry itself is, no link followed (is_plain_file).
// Nothing else is ever removed: a link, a FIFO, a folder of another name, what the checked
// folder holds, anything outside the download's own folders. A folder goes only when
// it is empty. Deciding what is ours changes nothing: it reads names and entry_status alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/output.h"
#include "platform/file_system.h"

namespace mirelune {

/// Whether the entry at `path` itself is a regular file, no link followed
/// (entry_status). The one test of "a file the downloader may remove". Never throws.
bool is_plain_file(const platform::FileSystem& files, const std::string& path);

/// Whether the entry at `path` is a folder private to the user as create_private_folder
/// makes one (entry_status). Changes nothing. Never throws.
bool is_private_folder(const platform::FileSystem& files, const std::string& path);

/// Removes the run's own files, the plain files of its working folder `working_folder`,
/// with a line "Removed partial file: NAME" for each, except those named in `kept` (files
/// that passed their check and could not be moved out). Each failure is printed as "Error
/// cleaning up partial files: REASON" and ends nothing but its own removal. With
/// `and_folders`, then removes the working folder and the address's folder above it, each
/// when empty. `out` null prints nothing. Never throws an ordinary failure.
void cleanup_partial_files(platform::FileSystem& files, const std::string& working_folder,
                           const std::vector<std::string>& kept, Output* out,
                           bool and_folders = true);

/// Clears `address_folder` (the run made it or accepted it as its own) for the choice
/// `choice_name`: the plain files of each other choice's folder (a private folder named by
/// is_choice_folder_name) go, and the folder once empty, and so does a plain file directly
/// in it (an earlier layout's). The choice's own folder, which an interrupted run of it
/// left, stays for yt-dlp to resume; the checked folder, and anything the program does
/// not make, stay as they are. Failures are printed as cleanup_partial_files prints them.
/// Never throws an ordinary failure.
void remove_other_choices(platform::FileSystem& files, const std::string& address_folder,
                          const std::string& choice_name, Output& out);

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

/// How long a working folder of another address stays untouched before a download into
/// the same folder removes it: no run of that address took it up in that time, and a run
/// under way changes its files far more often.
constexpr std::int64_t kForsakenAfterSeconds = 30 * 24 * 60 * 60;

/// Whether `entry`, an entry of a download folder, is a forsaken working folder, all of
/// whose entries the program made: a folder named by is_working_folder_name, private to the
/// user as the program makes one (entry_status), holding nothing but such folders named by
/// is_choice_folder_name, which hold plain files alone; none of them changed for
/// kForsakenAfterSeconds. Anything else (a link, a FIFO, a deeper folder, an entry of
/// another name, a folder open to others or another user's, a checked file waiting to be
/// moved) makes it no forsaken working folder. Pure.
bool is_forsaken_working_folder(const FolderEntry& entry);

/// Removes from the download folder `folder` (resolved) each working folder of another
/// address than the one named `own_name` (a name of working_folder_name()) that
/// is_forsaken_working_folder judges forsaken and whose download lock no run holds: the
/// lock is tried without waiting and held while the folder is judged and removed, its
/// plain files, then its folders. Anything else stays exactly as it is. Quiet; never
/// throws an ordinary failure.
void remove_forsaken_working_folders(platform::FileSystem& files, const std::string& folder,
                                     const std::string& own_name);

/// Removes the folder at `folder` when it is empty. A failure is printed as
/// cleanup_partial_files prints it when `out` is given, and is otherwise left for a later
/// run. Never throws an ordinary failure.
void remove_folder_if_empty(platform::FileSystem& files, const std::string& folder,
                            Output* out = nullptr);

/// Removes the finished file at `path`, a plain file whose bytes the download folder holds
/// already under the name it was to take. Throws the file system's failure.
void remove_placed_duplicate(platform::FileSystem& files, const std::string& path);

}  // namespace mirelune
