// The file system as the downloader and the extractor see it: an interface, so that their
// tests can run on a file system in memory and fail where they choose, and the real one
// over native_files.h (with the home and executable folders of process_environment.h).
// Paths are UTF-8 texts; failures are std::runtime_error worded as in native_files.h. Path text
// itself (file names, folders, joins) is core/path.h's, in the style that path_style() names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/path.h"

namespace mirelune::platform {

/// The longest file name (one path component) that a file system takes.
struct FileNameLimit {
  std::size_t length = 255;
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// How the paths this file system reads and gives are written.
  virtual PathStyle path_style() const = 0;
  /// `path` made absolute against the working folder (not resolved further).
  virtual std::string absolute_path(const std::string& path) const = 0;
  /// The current user's home folder. Throws when it cannot be named.
  virtual std::string home_folder() const = 0;
  /// The folder of the running program's executable file. Throws when it cannot be found.
  virtual std::string executable_folder() const = 0;
  /// The file name of an executable called `stem` ("stem.exe" on Windows).
  virtual std::string executable_name(const std::string& stem) const = 0;
  /// The program file `name` in the first folder of the search path that has it; "".
  virtual std::string find_on_search_path(const std::string& name) const = 0;
  /// The longest file name it takes.
  virtual FileNameLimit file_name_limit() const = 0;

  /// True when `path` names a regular file, through links. Never throws.
  virtual bool is_regular_file(const std::string& path) const noexcept = 0;
  /// The size in bytes of the regular file at `path`; nothing for no such file.
  virtual std::optional<std::uint64_t> file_size(const std::string& path) const noexcept = 0;
  /// The whole seconds since the entry at `path` itself (no link followed) was modified;
  /// nothing when there is none or it cannot be told. Never throws.
  virtual std::optional<std::int64_t> seconds_since_modified(
      const std::string& path) const noexcept = 0;
  /// What the entry at `path` is, no link followed; nothing when there is none or it cannot be
  /// told. A pure query: it changes nothing. Never throws.
  virtual std::optional<EntryStatus> entry_status(const std::string& path) const noexcept = 0;
  /// The bytes still writable on the file system of `folder`; nothing when unknown.
  virtual std::optional<std::uint64_t> free_space(const std::string& folder) const noexcept = 0;
  /// The entry names of `folder`. Throws "cannot list folder PATH: REASON".
  virtual std::vector<std::string> list_folder(const std::string& folder) const = 0;
  /// Makes each missing folder of `path`. Throws "cannot create folder PATH: REASON".
  virtual void create_folder_tree(const std::string& path) = 0;
  /// Makes the folder at `path` (and each missing parent) and returns it as the system
  /// names it: absolute, normal, links resolved, so that one text names it from then on.
  /// Throws "cannot create folder PATH: REASON".
  virtual std::string create_resolved_folder(const std::string& path) = 0;
  /// The existing folder at `path` as create_resolved_folder names it; nothing when there
  /// is no folder there. Never throws.
  virtual std::optional<std::string> resolved_folder(const std::string& path) const noexcept = 0;
  /// Removes the regular file at `path`, never a folder (nor on POSIX a link, a FIFO, a
  /// socket or a device). Throws "cannot remove PATH: REASON".
  virtual void remove_file(const std::string& path) = 0;
  /// Makes the folder `path`, whose parent exists, open to the current user alone, or
  /// accepts it when it is already such a folder (entry_status's private_folder), changing
  /// nothing of one that is there. Throws "cannot create folder PATH: REASON" (for one there
  /// and refused: "it is a symbolic link", "it belongs to another user", "it is open to other
  /// users (mode 2775)").
  virtual void create_private_folder(const std::string& path) = 0;
  /// Removes the folder `path` when it is empty; false when it is not. Throws "cannot
  /// remove PATH: REASON".
  virtual bool remove_empty_folder(const std::string& path) = 0;
  /// Moves the file `from` to `to` without ever replacing, on every file system where a
  /// rename works: true when the file has the name `to` (where the file system lacks a
  /// no-replace rename and hard links, `to` is first taken by an empty file of ours); false,
  /// with nothing changed, when `to` exists, whatever it is. Throws "cannot move FROM to TO:
  /// REASON" where no way works; the file is then still at FROM.
  virtual bool move_file_without_replacing(const std::string& from, const std::string& to) = 0;
  /// Whether `a` and `b` are regular files with the same bytes; nothing else (a link, a
  /// FIFO, a device) is ever opened. Never throws.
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
/// function of its name; file_name_limit() is kFileNameLimit in its platform's unit;
/// try_download_lock() is a DownloadLock that does not wait.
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
  bool remove_empty_folder(const std::string& path) override;
  bool move_file_without_replacing(const std::string& from, const std::string& to) override;
  bool same_file_content(const std::string& a, const std::string& b) const noexcept override;
  std::unique_ptr<HeldLock> try_download_lock(const std::string& folder,
                                              const std::string& name) override;
};

}  // namespace mirelune::platform
