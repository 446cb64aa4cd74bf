// A file system in memory for the downloader's and the extractor's tests: files and folders under
// "/", or in the Windows style under drives ("C:\\"), the folders it made and the files it removed,
// and failures injected per operation and path. Its failure texts are worded as the platform of
// its style words them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/no_replace_move.h"

namespace mirelune::testing_support {

class MemoryFileSystem : public platform::FileSystem {
 public:
  enum class Operation { kCreateFolder, kListFolder, kRemoveFile, kRemoveFolder, kMoveFile };

  /// In the Windows style, paths are written "C:\\work" ('/' read as a separator too), names
  /// compare without letter case (file_name_key) and keep the case they were made with,
  /// executables end in ".exe", and names are limited in UTF-16 units; the folders below
  /// are then "C:\\work", "C:\\Users\\user" and "C:\\Program Files\\Mirelune".
  explicit MemoryFileSystem(PathStyle style = PathStyle::posix);

  /// The current folder of the process, against which absolute_path() reads a path.
  std::string current_folder = "/work";
  std::string home = "/home/user";
  /// Nothing: the program's folder cannot be found, and executable_folder throws.
  std::optional<std::string> program_folder = "/opt/mirelune";
  /// The folders that find_on_search_path looks in, in order.
  std::vector<std::string> search_path;
  /// What free_space answers for every folder.
  std::optional<std::uint64_t> free_bytes;

  /// Each folder that create_folder_tree or create_private_folder made, each file that
  /// remove_file removed and each folder that remove_empty_folder removed, and each move
  /// as "FROM -> TO", as absolute paths in the order of the calls.
  std::vector<std::string> made;
  std::vector<std::string> removed;
  std::vector<std::string> removed_folders;
  std::vector<std::string> moved;
  /// Runs at each move before it is made (another program taking the name, say).
  std::function<void(const std::string& from, const std::string& to)> before_move;

  /// The steps that a move is made of (platform/no_replace_move.h): the move runs the
  /// chain of the system's, over these steps in memory.
  enum class MoveStep { kRenameWithoutReplacing, kLink, kUnlink, kCreatePlaceholder, kRename };
  /// Each step that the moves tried, in order.
  std::vector<MoveStep> move_steps;
  /// Runs before each step, with the path it makes or removes (the target of a rename).
  std::function<void(MoveStep step, const std::string& path)> before_move_step;
  /// What seconds_since_modified answers for an entry, by resolved path; 0 (just now) for
  /// an entry not named here.
  std::map<std::string, std::int64_t> ages;

  /// By resolved path: why a folder there is not private to the user (entry_status says so,
  /// and create_private_folder refuses it with that reason): another user's, open to others.
  std::map<std::string, std::string> not_private;
  /// The download locks that another run holds, as "FOLDER NAME" (try_download_lock).
  std::set<std::string> held_locks;
  /// The download locks that try_download_lock handed out and that are still held, and each
  /// one it handed out, in order, as "FOLDER NAME".
  std::set<std::string> taken_locks;
  std::vector<std::string> locks_taken;

  /// From now on, `operation` on `path` throws its failure text with `reason`.
  void fail(Operation operation, const std::string& path, const std::string& reason);
  /// From now on, `step` fails with the system's error number `error_number` in every move,
  /// as on a file system that lacks it (EINVAL for the no-replace rename, EPERM for links).
  void fail_move_step(MoveStep step, int error_number);

  /// Set-up and inspection, neither recorded nor failing by injection. add_file and
  /// add_folder make the missing folders above; erase removes a file or a whole folder.
  void add_file(const std::string& path, const std::string& content = "x");
  void add_folder(const std::string& path);
  /// An entry that is neither a regular file nor a folder (a link, a FIFO): listed, no
  /// regular file, and never removed by remove_file.
  void add_other(const std::string& path);
  void erase(const std::string& path);
  bool exists(const std::string& path) const;
  bool is_folder(const std::string& path) const;
  std::optional<std::string> content_of(const std::string& path) const;

  PathStyle path_style() const override;
  std::string absolute_path(const std::string& path) const override;
  std::string home_folder() const override;
  std::string executable_folder() const override;
  std::string executable_name(const std::string& stem) const override;
  std::string find_on_search_path(const std::string& name) const override;
  /// kFileNameLimit UTF-8 bytes, as on POSIX, or UTF-16 units in the Windows style.
  platform::FileNameLimit file_name_limit() const override;
  bool is_regular_file(const std::string& path) const noexcept override;
  std::optional<std::uint64_t> file_size(const std::string& path) const noexcept override;
  std::optional<std::int64_t> seconds_since_modified(
      const std::string& path) const noexcept override;
  /// A folder is private unless `not_private` names it; ages as seconds_since_modified.
  std::optional<platform::EntryStatus> entry_status(
      const std::string& path) const noexcept override;
  std::optional<std::uint64_t> free_space(const std::string& folder) const noexcept override;
  std::vector<std::string> list_folder(const std::string& folder) const override;
  void create_folder_tree(const std::string& path) override;
  /// create_folder_tree, then the path without "." or ".." (it holds no links), each name
  /// in the case it was made with.
  std::string create_resolved_folder(const std::string& path) override;
  std::optional<std::string> resolved_folder(const std::string& path) const noexcept override;
  void remove_file(const std::string& path) override;
  void create_private_folder(const std::string& path) override;
  void remove_empty_folder(const std::string& path) override;
  bool move_file_without_replacing(const std::string& from, const std::string& to) override;
  bool same_file_content(const std::string& a, const std::string& b) const noexcept override;
  /// Null for a lock in `held_locks`; otherwise one held in `taken_locks` while it lives.
  std::unique_ptr<platform::HeldLock> try_download_lock(const std::string& folder,
                                                        const std::string& name) override;

 private:
  /// `path` absolute, without empty, "." or ".." components, each existing entry's name as
  /// it was made: the key of its entry.
  std::string resolve(const std::string& path) const;
  bool is_root(const std::string& resolved) const;
  /// The folder above a resolved path ("/" above "/a", "C:\\" above "C:\\a").
  std::string parent_of(const std::string& resolved) const;
  /// Whether `resolved` lies directly in the resolved folder `folder`.
  bool is_child(const std::string& resolved, const std::string& folder) const;
  /// The system's reason for an entry that is not there, as its platform words it.
  std::string missing(Operation operation) const;

  PathStyle style_;
  void check_injected(Operation operation, const std::string& path) const;
  /// The move's steps over the entries: 0 or an error number, as the system gives.
  int step(MoveStep step, const std::string& path);
  int rename_entry(const std::string& from, const std::string& to, bool replacing);
  int link_entry(const std::string& from, const std::string& to);
  int unlink_entry(const std::string& path);
  int create_placeholder(const std::string& path, platform::FileIdentity& identity);
  bool is_placeholder(const std::string& path, const platform::FileIdentity& identity) const;

  /// By resolved path: nothing for a folder, the content for a file. The roots are implied.
  std::map<std::string, std::optional<std::string>> entries_;
  /// The resolved paths of the entries of add_other (in entries_ as files).
  std::set<std::string> others_;
  std::map<std::pair<Operation, std::string>, std::string> failures_;
  std::map<MoveStep, int> step_failures_;
  /// By resolved path: the number of each placeholder that a move made and that is unchanged.
  std::map<std::string, std::uint64_t> placeholders_;
  std::uint64_t last_placeholder_ = 0;
};

/// A folder of a MemoryFileSystem, with the helpers of TempFolder.
class MemoryFolder {
 public:
  MemoryFolder(MemoryFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {
    files_.add_folder(path_);
  }

  const std::string& path() const { return path_; }
  std::string path_of(const std::string& name) const {
    return join_path(files_.path_style(), path_, name);
  }
  void make_file(const std::string& name, const std::string& content = "x") const {
    files_.add_file(path_of(name), content);
  }
  void make_folder(const std::string& name) const { files_.add_folder(path_of(name)); }
  /// The entry names, sorted.
  std::vector<std::string> names() const { return files_.list_folder(path_); }

 private:
  MemoryFileSystem& files_;
  std::string path_;
};

}  // namespace mirelune::testing_support
