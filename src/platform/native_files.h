// The system's file system, behind RealFileSystem (file_system.h): the path style, the
// file operations, the file name limit and the search path. Each function of a FileSystem
// call's name is that call on this platform, and FileSystem holds its one contract, the
// platforms' differences included; what is said here is only what FileSystem has no call
// for. Paths are UTF-8 texts everywhere; the platform files convert at the system's
// interface. Failures are std::runtime_error whose text names the context and the system's
// reason.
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

// FileSystem's calls of the same names.
std::string absolute_path(const std::string& path);
bool is_regular_file(const std::string& path) noexcept;
std::optional<std::uint64_t> file_size(const std::string& path) noexcept;
std::optional<std::int64_t> seconds_since_modified(const std::string& path) noexcept;
std::optional<EntryStatus> entry_status(const std::string& path) noexcept;
std::optional<std::uint64_t> free_space(const std::string& folder) noexcept;
void create_folder_tree(const std::string& path);
std::string create_resolved_folder(const std::string& path);
std::optional<std::string> resolved_folder(const std::string& path) noexcept;
std::vector<std::string> list_folder(const std::string& folder);
void remove_file(const std::string& path);
void create_private_folder(const std::string& path);
void remove_empty_folder(const std::string& path);
bool move_file_without_replacing(const std::string& from, const std::string& to);
bool same_file_content(const std::string& a, const std::string& b) noexcept;
std::string find_on_search_path(const std::string& name);
std::string executable_name(const std::string& stem);

/// Whether the file system that holds `path` keeps the owner and the mode each entry is
/// made with: not so where every entry shows the mount's (FUSE, as exFAT and ntfs-3g there;
/// vfat, exFAT and NTFS in the kernel), whose folders' owner and mode then tell nothing. On
/// Linux by the file system's type; true where it cannot be told. Never throws.
bool keeps_owners_and_modes(const std::string& path) noexcept;

/// Whether file names are limited (kFileNameLimit) in UTF-16 units, as on Windows, rather
/// than in UTF-8 bytes.
bool file_name_length_in_utf16_units();

}  // namespace mirelune::platform
