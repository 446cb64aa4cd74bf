// The move that never replaces, as a chain of steps that each file system takes or refuses:
// the system's own no-replace rename; a hard link and an unlink; and, where a file system has
// neither (FUSE exFAT and vfat, many network and cloud mounts), the name taken first by an
// empty file of our own made with an exclusive create, then a rename onto it. The chain is
// written once over its steps so that the in-memory file system of the tests runs the same
// decisions as the system's (native_files_linux.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mirelune::platform {

/// Which file a name holds: its device and file number.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && number == other.number;
  }
};

/// The steps of the move, each giving 0 or the system's error number (errno).
struct MoveSteps {
  /// Renames `from` to `to`, refusing (EEXIST) an existing `to`; renameat2 RENAME_NOREPLACE.
  std::function<int(const std::string& from, const std::string& to)> rename_without_replacing;
  /// Makes `to` a second name of `from`, refusing (EEXIST) an existing `to`.
  std::function<int(const std::string& from, const std::string& to)> link;
  /// Removes the name `path`.
  std::function<int(const std::string& path)> unlink;
  /// Makes an empty regular file at `path`, refusing (EEXIST) any existing entry, links
  /// included; sets `made` to the file's identity.
  std::function<int(const std::string& path, FileIdentity& made)> create_placeholder;
  /// Renames `from` to `to`, replacing the file at `to`.
  std::function<int(const std::string& from, const std::string& to)> rename;
  /// Whether `path` is still the empty regular file `made` (no link).
  std::function<bool(const std::string& path, const FileIdentity& made)> is_placeholder;
};

/// Moves `from` to `to` by the first of the ways that the file system takes: true when
/// the file has the name `to`; false, with nothing changed, when `to` exists (any entry).
/// A step refused as unsupported (EINVAL, ENOSYS, ENOTSUP, EOPNOTSUPP; for the link EPERM
/// too) passes on to the next. Where the name is taken by a placeholder and the rename onto
/// it fails, the placeholder is removed again while it is still ours. Throws "cannot move
/// FROM to TO: REASON", the file then being still at FROM.
bool move_without_replacing(const MoveSteps& steps, const std::string& from, const std::string& to);

}  // namespace mirelune::platform
