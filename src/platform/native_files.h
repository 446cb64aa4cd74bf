// The system's file system, behind RealFileSystem (file_system.h): the path style, the
// file operations, the file name limit and the search path. Paths are UTF-8 texts
// everywhere; the platform files convert at the system's interface. Failures are
// std::runtime_error whose text names the context and the system's reason. Where the
// platforms differ: POSIX writes paths with '/', limits names in UTF-8 bytes, names a
// program file as given and reads PATH as ':'-separated folders, an empty one the working
// folder, taking only an executable file; Windows writes paths with '\\' or '/', limits
// names in UTF-16 units, names a program file with ".exe" and reads PATH as ';'-separated,
// perhaps quoted, folders in which neither an empty entry nor the working folder counts.
// On Windows the removals, the move and the opens of the content comparison wait out a file
// or folder that another program holds for a moment (retry_while_held() of
// held_file_retry.h: a few seconds in all), then fail as they would have at once; the
// removal of a folder also waits for what this run removed from it while another program
// held it open with delete sharing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/path.h"
#include "platform/file_system.h"

namespace mirelune::platform {

/// How the platform writes paths: PathStyle::posix, or PathStyle::windows.
PathStyle native_path_style();

/// The core/path.h functions in the platform's own style.
inline char path_separator() { return mirelune::path_separator(native_path_style()); }
inline bool is_path_separator(char c) {
  return mirelune::is_path_separator(native_path_style(), c);
}
inline std::string join_path(const std::string& folder, const std::string& name) {
  return mirelune::join_path(native_path_style(), folder, name);
}

/// `path` made absolute against the current working folder (not resolved further).
std::string absolute_path(const std::string& path);

/// True when `path` names a regular file, through links. Never throws.
bool is_regular_file(const std::string& path) noexcept;

/// The size in bytes of the regular file at `path`, through links; nothing when `path`
/// names no regular file. Never throws.
std::optional<std::uint64_t> file_size(const std::string& path) noexcept;

/// The whole seconds since the entry at `path` itself (not through a link) was last
/// modified; nothing when there is no such entry or the system cannot tell. Never throws.
std::optional<std::int64_t> seconds_since_modified(const std::string& path) noexcept;

/// What the entry at `path` is, no link followed (FileSystem::entry_status); nothing when
/// there is none or the system cannot tell. Changes nothing. Never throws.
std::optional<EntryStatus> entry_status(const std::string& path) noexcept;

/// Whether the file system that holds `path` keeps the owner and the mode each entry is
/// made with: not so where every entry shows the mount's (FUSE, as exFAT and ntfs-3g there;
/// vfat, exFAT and NTFS in the kernel), whose folders' owner and mode then tell nothing. On
/// Linux by the file system's type; true where it cannot be told. Never throws.
bool keeps_owners_and_modes(const std::string& path) noexcept;

/// The bytes that this program may still write on the file system that holds `folder`;
/// nothing when the system cannot tell. Never throws.
std::optional<std::uint64_t> free_space(const std::string& folder) noexcept;

/// The longest file name (one path component) that the file system takes: 255, counted in
/// UTF-8 bytes, or on Windows in UTF-16 units (`file_name_length_in_utf16_units()`).
constexpr std::size_t kFileNameLimit = 255;
bool file_name_length_in_utf16_units();

/// Creates each missing folder of `path`, outermost first. An existing folder is accepted.
/// On Windows a device name (is_windows_device_name()), a name that Windows would keep
/// with the spaces or periods at its end and one that ends in other white space, which
/// yt-dlp would rewrite (is_refused_windows_folder_name(), "a \b", "dl\u3000"), are
/// refused before anything is made; the folders made for a path that then fails are removed.
/// Throws "cannot create folder PATH: REASON".
void create_folder_tree(const std::string& path);

/// Makes the folder at `path` (and each missing parent, as create_folder_tree) and returns
/// it as the system names it: absolute, without "." or ".." or doubled separators, its
/// links resolved (a ".." after a link goes up from the link's target, as the system's own
/// calls read it). On Windows without the "\\?\" prefix for a drive or a share, also past
/// the old length limit (the program is long-path aware; system_path() adds it for a call).
/// Throws "cannot create folder PATH: REASON".
std::string create_resolved_folder(const std::string& path);

/// The existing folder at `path` as create_resolved_folder names it; nothing when there is
/// no folder there or it cannot be named. Never throws.
std::optional<std::string> resolved_folder(const std::string& path) noexcept;

/// The entry names of `folder` (not "." or ".."), in the order the file system gives.
/// Throws "cannot list folder PATH: REASON".
std::vector<std::string> list_folder(const std::string& folder);

/// Removes the file at `path`; a folder is refused, and on POSIX anything but a regular
/// file (a link, a FIFO, a socket, a device). Throws "cannot remove PATH: REASON".
void remove_file(const std::string& path);

/// Makes the folder `path` (its parent exists) open to the current user alone, or accepts
/// it when it is already such a folder (entry_status's private_folder), changing nothing of
/// one that is there. Throws "cannot create folder PATH: REASON".
void create_private_folder(const std::string& path);

/// Removes the folder `path` when it is empty; false, with nothing changed, when it is not.
/// On Windows, where a file or folder removed while another program holds it open with
/// delete sharing stays until that program closes it, the removal waits as for a held file
/// while only entries that this run removed are left, and after its own success until the
/// folder has gone; then fails with "removed but still open in another program" (and the
/// names left). Throws "cannot remove PATH: REASON".
bool remove_empty_folder(const std::string& path);

/// Moves the file `from` to `to` on the same file system without ever replacing: false,
/// with nothing changed, when `to` exists (any entry: a file, a folder, a FIFO, a link).
/// On Linux by the chain of no_replace_move.h: renameat2 with RENAME_NOREPLACE; where the
/// file system refuses that flag, a hard link and an unlink; where it has no hard links
/// either, an empty file of ours made at `to` by an exclusive create and a rename onto it
/// (only a program that replaces that empty file in the instant before the rename loses
/// its file). On Windows by MoveFileExW without MOVEFILE_REPLACE_EXISTING. Throws "cannot
/// move FROM to TO: REASON" where no way works, the file then being still at FROM.
bool move_file_without_replacing(const std::string& from, const std::string& to);

/// Whether `a` and `b` are regular files that hold the same bytes. Nothing else is opened:
/// on POSIX neither a link nor a FIFO, device or socket (which could block the open), also
/// when one takes the name between the look and the open. False on any error.
bool same_file_content(const std::string& a, const std::string& b) noexcept;

/// The program file named `name` on the search path (PATH), or "" when none is found.
std::string find_on_search_path(const std::string& name);

/// The file name of an executable called `stem`: "stem.exe" on Windows, "stem" elsewhere.
std::string executable_name(const std::string& stem);

}  // namespace mirelune::platform
