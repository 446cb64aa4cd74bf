// The file system as the downloader and the extractor see it: an interface, so that their
// tests can run on a file system in memory and fail where they choose, and the real one
// over native_files.h (with the home and executable folders of process_environment.h).
// Paths are UTF-8 texts; failures are std::runtime_error worded as each call says. Path text
// itself (file names, folders, joins) is core/path.h's, in the style that path_style() names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/path.h"

namespace mirelune::platform {

/// The longest file name (one path component) that the file systems we write on take.
constexpr std::size_t kFileNameLimit = 255;

/// The longest file name (one path component) that a file system takes.
struct FileNameLimit {
  std::size_t length = kFileNameLimit;
  bool in_utf16_units = false;  ///< counted in UTF-16 units (Windows), else in UTF-8 bytes
};

/// What an entry is as the file system shows it, no link followed.
struct EntryStatus {
  enum class Kind {
    file,    ///< a regular file
    folder,  ///< a folder
    other    ///< a link, a FIFO, a socket, a device
  };
  Kind kind = Kind::other;
  /// For a folder: it is private to the current user as create_private_folder makes one
  /// (on POSIX the user's and closed to others, where the file system keeps owners and
  /// modes; where it shows the mount's owner and mode for every entry, as FUSE exFAT and
  /// ntfs-3g do, any folder; on Windows any folder).
  bool private_folder = false;
  /// The whole seconds since the entry itself was modified.
  std::int64_t seconds_since_modified = 0;
};

/// A lock held until it is destroyed.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

/// The one contract of every file operation: RealFileSystem is the system's (over
/// native_files.h, which repeats none of it), and a fake follows the same. Where the real
/// one differs by platform, the contract says so. A failure text names its context and the
/// system's reason, as each call below words it.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// How the paths this file system reads and gives are written: POSIX with '/', Windows
  /// with '\\' or '/'.
  virtual PathStyle path_style() const = 0;
  /// `path` made absolute against the current folder of the process (not resolved further).
  virtual std::string absolute_path(const std::string& path) const = 0;
  /// The current user's home folder. Throws when it cannot be named.
  virtual std::string home_folder() const = 0;
  /// The folder of the running program's executable file. Throws when it cannot be found.
  virtual std::string executable_folder() const = 0;
  /// The file name of an executable called `stem`: "stem.exe" on Windows, "stem" elsewhere.
  virtual std::string executable_name(const std::string& stem) const = 0;
  /// The program file `name` in the first folder of the search path (PATH) that has it;
  /// "" when none does. POSIX reads PATH as ':'-separated folders, an empty one the current
  /// folder, and takes only an executable file; Windows reads it as ';'-separated, perhaps
  /// quoted, folders in which neither an empty entry nor the current folder counts.
  virtual std::string find_on_search_path(const std::string& name) const = 0;
  /// The longest file name it takes: kFileNameLimit, in UTF-8 bytes on POSIX and in UTF-16
  /// units on Windows.
  virtual FileNameLimit file_name_limit() const = 0;

  /// True when `path` names a regular file, through links (a program file may be a link).
  /// Never throws.
  virtual bool is_regular_file(const std::string& path) const noexcept = 0;
  /// The size in bytes of the regular file at `path`, through links; nothing when `path`
  /// names no regular file. Never throws.
  virtual std::optional<std::uint64_t> file_size(const std::string& path) const noexcept = 0;
  /// The whole seconds since the entry at `path` itself (no link followed) was modified;
  /// nothing when there is none or it cannot be told. Never throws.
  virtual std::optional<std::int64_t> seconds_since_modified(
      const std::string& path) const noexcept = 0;
  /// What the entry at `path` is, no link followed; nothing when there is none or it cannot be
  /// told. A pure query: it changes nothing. Never throws.
  virtual std::optional<EntryStatus> entry_status(const std::string& path) const noexcept = 0;
  /// The bytes this program may still write on the file system of `folder`; nothing when
  /// unknown. Never throws.
  virtual std::optional<std::uint64_t> free_space(const std::string& folder) const noexcept = 0;
  /// On success, the entry names of `folder` (not "." or ".."), in the order the file
  /// system gives. On failure throws "cannot list folder PATH: REASON".
  virtual std::vector<std::string> list_folder(const std::string& folder) const = 0;
  /// On success each missing folder of `path` is made, outermost first; an existing folder
  /// is accepted. On Windows a device name (is_windows_device_name()), a name that Windows
  /// would keep with the spaces or periods at its end and one that ends in other white
  /// space, which yt-dlp would rewrite (is_refused_windows_folder_name(), "a \b",
  /// "dl\u3000"), are refused before anything is made. On failure the folders it made are
  /// removed again and it throws "cannot create folder PATH: REASON".
  virtual void create_folder_tree(const std::string& path) = 0;
  /// On success makes the folder at `path` (and each missing parent, as create_folder_tree)
  /// and returns it as the system names it, so that one text names it from then on:
  /// absolute, without "." or ".." or doubled separators, its links resolved (a ".." after a
  /// link goes up from the link's target, as the system's own calls read it); on Windows
  /// without the "\\?\" prefix for a drive or a share, also past the old length limit. On
  /// failure throws "cannot create folder PATH: REASON".
  virtual std::string create_resolved_folder(const std::string& path) = 0;
  /// The existing folder at `path` as create_resolved_folder names it; nothing when there
  /// is no folder there or it cannot be named. Never throws.
  virtual std::optional<std::string> resolved_folder(const std::string& path) const noexcept = 0;
  /// On success the regular file at `path` is gone. A folder is refused, and on POSIX
  /// anything but a regular file (a link, a FIFO, a socket, a device): it stays. On failure
  /// throws "cannot remove PATH: REASON" (for one refused: "it is not a regular file").
  virtual void remove_file(const std::string& path) = 0;
  /// On success the folder `path`, whose parent exists, is there and is the user's own: a
  /// new one is made, or one there accepted, changing nothing of it. On POSIX a new one is
  /// open to the current user alone, and one there is accepted when it is already such a
  /// folder (entry_status's private_folder). On Windows, where a folder's access is its
  /// ACL, a new one takes the ACL of the folder it is made in and is hidden, and one there
  /// is accepted when it is a folder and no link. On failure throws "cannot create folder
  /// PATH: REASON" (for one there and refused: "it is a symbolic link", "it is a link",
  /// "it belongs to another user", "it is open to other users (mode 2775)").
  virtual void create_private_folder(const std::string& path) = 0;
  /// On success the folder `path` is gone when it was empty, and stays as it was when it
  /// is not (no caller needs to tell the two apart). On Windows, where a file or folder removed
  /// while another program holds it open with delete sharing stays until that program closes it,
  /// the removal waits as for a held file while only entries that this run removed are left, and
  /// after its own success until the folder has gone. On failure throws "cannot remove PATH:
  /// REASON" (after the wait: "removed but still open in another program" and the names left).
  virtual void remove_empty_folder(const std::string& path) = 0;
  /// Moves the file `from` to `to` without ever replacing, on every file system where a
  /// rename works. On success true: the file has the name `to`. False, with nothing
  /// changed, when `to` exists, whatever it is (a file, a folder, a FIFO, a link). On Linux
  /// by the chain of no_replace_move.h: renameat2 with RENAME_NOREPLACE; where the file
  /// system refuses that flag, a hard link and an unlink; where it has no hard links either,
  /// an empty file of ours made at `to` by an exclusive create and a rename onto it (only a
  /// program that replaces that empty file in the instant before the rename loses its
  /// file). On Windows by MoveFileExW without MOVEFILE_REPLACE_EXISTING. On failure, where
  /// no way works, throws "cannot move FROM to TO: REASON"; the file is then still at FROM.
  virtual bool move_file_without_replacing(const std::string& from, const std::string& to) = 0;
  /// Whether `a` and `b` are regular files with the same bytes. Nothing else is opened: on
  /// POSIX neither a link nor a FIFO, device or socket (which could block the open), also
  /// when one takes the name between the look and the open. False on any error; never
  /// throws.
  virtual bool same_file_content(const std::string& a, const std::string& b) const noexcept = 0;
  /// The download lock (download_lock.h) of the working folder `name` in the resolved
  /// download folder `folder`, taken without waiting; null when another run holds it or it
  /// cannot be had safely. Never throws an ordinary failure.
  virtual std::unique_ptr<HeldLock> try_download_lock(const std::string& folder,
                                                      const std::string& name) = 0;
};

/// The program file called `stem` (files.executable_name(stem)) beside our executable, when
/// it is a regular file there; nothing otherwise, also when the executable folder cannot be
/// found. Never throws. The one rule of "beside our executable" for every program we run.
std::optional<std::string> program_beside_executable(const FileSystem& files,
                                                     const std::string& stem);

/// The system's file system: each operation is the native_files.h or process_environment.h
/// function of its name; try_download_lock() is a DownloadLock that does not wait. On
/// Windows the removals, the move and the opens of the content comparison wait out a file
/// or folder that another program holds for a moment (retry_while_held() of
/// held_file_retry.h: a few seconds in all), then fail as they would have at once.
class RealFileSystem final : public FileSystem {
 public:
  PathStyle path_style() const override;
  std::string absolute_path(const std::string& path) const override;
  std::string home_folder() const override;
  std::string executable_folder() const override;
  std::string executable_name(const std::string& stem) const override;
  std::string find_on_search_path(const std::string& name) const override;
  FileNameLimit file_name_limit() const override;
  bool is_regular_file(const std::string& path) const noexcept override;
  std::optional<std::uint64_t> file_size(const std::string& path) const noexcept override;
  std::optional<std::int64_t> seconds_since_modified(
      const std::string& path) const noexcept override;
  std::optional<EntryStatus> entry_status(const std::string& path) const noexcept override;
  std::optional<std::uint64_t> free_space(const std::string& folder) const noexcept override;
  std::vector<std::string> list_folder(const std::string& folder) const override;
  void create_folder_tree(const std::string& path) override;
  std::string create_resolved_folder(const std::string& path) override;
  std::optional<std::string> resolved_folder(const std::string& path) const noexcept override;
  void remove_file(const std::string& path) override;
  void create_private_folder(const std::string& path) override;
  void remove_empty_folder(const std::string& path) override;
  bool move_file_without_replacing(const std::string& from, const std::string& to) override;
  bool same_file_content(const std::string& a, const std::string& b) const noexcept override;
  std::unique_ptr<HeldLock> try_download_lock(const std::string& folder,
                                              const std::string& name) override;
};

}  // namespace mirelune::platform
