/*
 * Holds a whole file system in one map from resolved path to content, where a folder is an entry
 * without content. Listing, creating and removing look for an injected failure first, then resolve
 * the path to its key, refuse the states a real system refuses, and only then touch the map and
 * the public records. A move instead lends platform::move_without_replacing a set of small steps
 * over the same map, which answer with error numbers, so the platform's own chain decides what is
 * tried next. The set-up functions edit the map directly, without records or injected failures.
 */
#include "support/memory_file_system.h"

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace mirelune::testing_support {
namespace {

const char* context_of(MemoryFileSystem::Operation operation) {
  switch (operation) {
    case MemoryFileSystem::Operation::kCreateFolder:
      return "cannot create folder ";
    case MemoryFileSystem::Operation::kListFolder:
      return "cannot list folder ";
    case MemoryFileSystem::Operation::kMoveFile:
      return "cannot move ";
    case MemoryFileSystem::Operation::kRemoveFile:
    case MemoryFileSystem::Operation::kRemoveFolder:
      break;
  }
  return "cannot remove ";
}

// The text carries the path as the caller wrote it, not the resolved one: with a folder at
// "/work/a", remove_file("a") fails with "cannot remove a: Is a directory".
std::runtime_error failure(MemoryFileSystem::Operation operation, const std::string& path,
                           const std::string& reason) {
  return std::runtime_error(context_of(operation) + path + ": " + reason);
}

}  // namespace

MemoryFileSystem::MemoryFileSystem(PathStyle style) : style_(style) {
  if (style != PathStyle::windows) return;
  current_folder = "C:\\work";
  home = "C:\\Users\\user";
  program_folder = "C:\\Program Files\\Mirelune";
}

void MemoryFileSystem::fail(Operation operation, const std::string& path,
                            const std::string& reason) {
  // The path is resolved now, against the current folder of this moment, so changing
  // current_folder later does not shift the failure. A second call for the same operation and path
  // replaces the reason.
  failures_[{operation, resolve(path)}] = reason;
}

void MemoryFileSystem::fail_move_step(MoveStep step, int error_number) {
  // The number replaces the step's own work, see step(). Since 0 means success there, injecting 0
  // lets the step run normally again.
  step_failures_[step] = error_number;
}

void MemoryFileSystem::add_file(const std::string& path, const std::string& content) {
  std::string resolved = resolve(path);
  add_folder(parent_of(resolved));
  entries_[resolved] = content;
  // A file put over a move's placeholder is someone else's file, so the move must no longer
  // recognise it as its own.
  placeholders_.erase(resolved);
}

void MemoryFileSystem::add_folder(const std::string& path) {
  std::string resolved = resolve(path);
  if (is_root(resolved)) return;
  // Goes up to the root first and fills in on the way back: for "/a/b" it stores "/a" and then
  // "/a/b".
  add_folder(parent_of(resolved));
  entries_[resolved] = std::nullopt;
}

void MemoryFileSystem::add_other(const std::string& path) {
  // Stored like a file so that listing and exists() find it; the mark in others_ is what makes
  // content_of, and with it is_regular_file and file_size, answer as if no file were there.
  add_file(path, "");
  others_.insert(resolve(path));
}

void MemoryFileSystem::erase(const std::string& path) {
  std::string resolved = resolve(path);
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool inside = it->first == resolved || it->first.rfind(join_path(style_, resolved, ""), 0) == 0;
    if (inside) others_.erase(it->first);
    // Erasing from the map gives the next entry, so the loop never steps from a removed one.
    it = inside ? entries_.erase(it) : std::next(it);
  }
  placeholders_.erase(resolved);
}

bool MemoryFileSystem::exists(const std::string& path) const {
  std::string resolved = resolve(path);
  // Roots are not stored in entries_, so they need their own test. In the Windows style this makes
  // the root of any drive exist, "D:\\" as much as "C:\\".
  return is_root(resolved) || entries_.count(resolved) > 0;
}

bool MemoryFileSystem::is_folder(const std::string& path) const {
  std::string resolved = resolve(path);
  auto it = entries_.find(resolved);
  return is_root(resolved) || (it != entries_.end() && !it->second);
}

std::optional<std::string> MemoryFileSystem::content_of(const std::string& path) const {
  std::string resolved = resolve(path);
  auto it = entries_.find(resolved);
  // Gives nothing in three cases: no entry, an entry of add_other, and a folder, whose stored
  // value is already nothing.
  return it == entries_.end() || others_.count(resolved) ? std::nullopt : it->second;
}

PathStyle MemoryFileSystem::path_style() const { return style_; }

platform::FileNameLimit MemoryFileSystem::file_name_limit() const {
  return {platform::kFileNameLimit, style_ == PathStyle::windows};
}

// In the Windows style, with the current folder "C:\\work", "D:\\a" is returned unchanged, "\\a"
// becomes "C:\\a", and "a" is joined to the current folder. "." and ".." stay in the result;
// resolve() takes them out.
std::string MemoryFileSystem::absolute_path(const std::string& path) const {
  if (style_ == PathStyle::windows) {
    if (path.size() >= 3 && path[1] == ':' && is_path_separator(style_, path[2])) return path;
    // A path from the root of the current folder's drive.
    if (!path.empty() && is_path_separator(style_, path[0]))
      return current_folder.substr(0, 2) + path;
  } else if (!path.empty() && path[0] == '/') {
    return path;
  }
  return join_path(style_, current_folder, path);
}

std::string MemoryFileSystem::home_folder() const { return home; }

std::string MemoryFileSystem::executable_folder() const {
  if (!program_folder) throw std::runtime_error("cannot find the program's folder");
  return *program_folder;
}

std::string MemoryFileSystem::executable_name(const std::string& stem) const {
  return style_ == PathStyle::windows ? stem + ".exe" : stem;
}

std::string MemoryFileSystem::find_on_search_path(const std::string& name) const {
  for (const std::string& folder : search_path) {
    std::string path = join_path(style_, folder, name);
    // The first folder in order that has the file wins; a folder or an add_other entry of that
    // name is passed over.
    if (is_regular_file(path)) return path;
  }
  return "";
}

bool MemoryFileSystem::is_regular_file(const std::string& path) const noexcept {
  return content_of(path).has_value();
}

std::optional<std::uint64_t> MemoryFileSystem::file_size(const std::string& path) const noexcept {
  std::optional<std::string> content = content_of(path);
  if (!content) return std::nullopt;
  return content->size();
}

std::optional<std::uint64_t> MemoryFileSystem::free_space(
    const std::string& folder) const noexcept {
  (void)folder;
  return free_bytes;
}

std::vector<std::string> MemoryFileSystem::list_folder(const std::string& folder) const {
  // Comes before the look at the entries, so a listing can be made to fail whether or not the
  // folder exists.
  check_injected(Operation::kListFolder, folder);
  std::string resolved = resolve(folder);
  if (!exists(resolved))
    throw failure(Operation::kListFolder, folder, missing(Operation::kListFolder));
  if (!is_folder(resolved))
    throw failure(
        Operation::kListFolder, folder,
        style_ == PathStyle::windows ? "The directory name is invalid" : "Not a directory");
  std::vector<std::string> names;
  // Map order makes the names come out sorted, as the keys of one folder's children share the same
  // beginning.
  for (const auto& entry : entries_)
    if (is_child(entry.first, resolved)) names.push_back(file_name_of(style_, entry.first));
  return names;
}

// Walks up from the wanted folder to the first one that exists, then creates downwards. With "/a"
// there, "/a/b/c" collects "/a/b/c" and "/a/b", and made receives "/a/b" before "/a/b/c". A folder
// that already exists collects nothing and records nothing.
void MemoryFileSystem::create_folder_tree(const std::string& path) {
  check_injected(Operation::kCreateFolder, path);
  std::string resolved = resolve(path);
  std::vector<std::string> missing;
  for (std::string folder = resolved; !is_root(folder) && !is_folder(folder);
       folder = parent_of(folder)) {
    // Something other than a folder blocks the way. Nothing has been created yet, so a failed call
    // leaves no part of the tree behind.
    if (exists(folder)) throw failure(Operation::kCreateFolder, path, "Not a directory");
    missing.push_back(folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    entries_[*it] = std::nullopt;
    made.push_back(*it);
  }
}

std::string MemoryFileSystem::create_resolved_folder(const std::string& path) {
  create_folder_tree(path);
  return resolve(path);
}

std::optional<std::int64_t> MemoryFileSystem::seconds_since_modified(
    const std::string& path) const noexcept {
  std::string resolved = resolve(path);
  if (!exists(resolved)) return std::nullopt;
  auto age = ages.find(resolved);
  return age == ages.end() ? 0 : age->second;
}

std::optional<platform::EntryStatus> MemoryFileSystem::entry_status(
    const std::string& path) const noexcept {
  std::string resolved = resolve(path);
  if (!exists(resolved)) return std::nullopt;
  using Kind = platform::EntryStatus::Kind;
  platform::EntryStatus status;
  // An add_other entry is stored like a file, so others_ has to be asked before the kind falls
  // through to file.
  status.kind = is_folder(resolved)       ? Kind::folder
                : others_.count(resolved) ? Kind::other
                                          : Kind::file;
  status.private_folder = status.kind == Kind::folder && not_private.count(resolved) == 0;
  // Has a value here, because the entry was found above and a resolved path resolves to itself.
  status.seconds_since_modified = *seconds_since_modified(resolved);
  return status;
}

namespace {

// Marks its key as taken for as long as it lives. It refers to the set inside the file system, so
// it must be destroyed before the file system is.
class MemoryLock final : public platform::HeldLock {
 public:
  MemoryLock(std::set<std::string>& taken, std::string key) : taken_(taken), key_(std::move(key)) {
    taken_.insert(key_);
  }
  ~MemoryLock() override { taken_.erase(key_); }

 private:
  std::set<std::string>& taken_;
  std::string key_;
};

}  // namespace

std::unique_ptr<platform::HeldLock> MemoryFileSystem::try_download_lock(const std::string& folder,
                                                                        const std::string& name) {
  // The folder goes in as written, not resolved, so an entry of held_locks must spell the folder
  // exactly as the caller passes it.
  std::string key = folder + " " + name;
  if (held_locks.count(key) || taken_locks.count(key)) return nullptr;
  locks_taken.push_back(key);
  return std::make_unique<MemoryLock>(taken_locks, key);
}

std::optional<std::string> MemoryFileSystem::resolved_folder(
    const std::string& path) const noexcept {
  // An empty path would otherwise resolve to the current folder and pass for a real answer.
  if (path.empty() || !is_folder(path)) return std::nullopt;
  return resolve(path);
}

void MemoryFileSystem::remove_file(const std::string& path) {
  check_injected(Operation::kRemoveFile, path);
  std::string resolved = resolve(path);
  if (!exists(resolved))
    throw failure(Operation::kRemoveFile, path, missing(Operation::kRemoveFile));
  if (is_folder(resolved)) throw failure(Operation::kRemoveFile, path, "Is a directory");
  // Asked after the folder test and before the erase, because such an entry is in entries_ like a
  // file and would otherwise be removed.
  if (others_.count(resolved))
    throw failure(Operation::kRemoveFile, path, "it is not a regular file");
  entries_.erase(resolved);
  removed.push_back(resolved);
}

void MemoryFileSystem::create_private_folder(const std::string& path) {
  check_injected(Operation::kCreateFolder, path);
  std::string resolved = resolve(path);
  // Makes one folder only: unlike create_folder_tree, it fails when the folder above is not there.
  if (!is_folder(parent_of(resolved)))
    throw failure(Operation::kCreateFolder, path, missing(Operation::kCreateFolder));
  // An existing private folder is accepted as it is and not added to made, so made tells new
  // folders from reused ones.
  if (is_folder(resolved)) {
    auto refused = not_private.find(resolved);
    if (refused != not_private.end())
      throw failure(Operation::kCreateFolder, path, refused->second);
    return;
  }
  // Must come before the general test below, which such an entry would also meet, with a different
  // reason.
  if (others_.count(resolved))
    throw failure(Operation::kCreateFolder, path, "it is a symbolic link");
  if (exists(resolved)) throw failure(Operation::kCreateFolder, path, "Not a directory");
  entries_[resolved] = std::nullopt;
  made.push_back(resolved);
}

void MemoryFileSystem::remove_empty_folder(const std::string& path) {
  check_injected(Operation::kRemoveFolder, path);
  std::string resolved = resolve(path);
  if (!exists(resolved))
    throw failure(Operation::kRemoveFolder, path, missing(Operation::kRemoveFolder));
  if (!is_folder(resolved))
    throw failure(
        Operation::kRemoveFolder, path,
        style_ == PathStyle::windows ? "The directory name is invalid" : "Not a directory");
  // A folder with entries stays, without an error and without a record in removed_folders. The
  // listing has its own injection, so a kListFolder failure set for this folder comes out of this
  // call too.
  if (!list_folder(resolved).empty()) return;
  entries_.erase(resolved);
  removed_folders.push_back(resolved);
}

bool MemoryFileSystem::move_file_without_replacing(const std::string& from, const std::string& to) {
  // Runs before the lookup, so a failure that the hook injects already applies to this move.
  if (before_move) before_move(from, to);
  // Keyed by the source alone. check_injected is not used because its text names one path and a
  // move's names two.
  auto injected = failures_.find({Operation::kMoveFile, resolve(from)});
  if (injected != failures_.end())
    throw std::runtime_error("cannot move " + from + " to " + to + ": " + injected->second);
  using Step = MoveStep;
  platform::MoveSteps steps;
  // Each step goes through step() first, and an injected error returns before the entries are
  // touched, so a step that fails this way changes nothing.
  steps.rename_without_replacing = [this](const std::string& a, const std::string& b) {
    int error_number = step(Step::kRenameWithoutReplacing, b);
    return error_number != 0 ? error_number : rename_entry(a, b, false);
  };
  steps.link = [this](const std::string& a, const std::string& b) {
    int error_number = step(Step::kLink, b);
    return error_number != 0 ? error_number : link_entry(a, b);
  };
  steps.unlink = [this](const std::string& path) {
    int error_number = step(Step::kUnlink, path);
    return error_number != 0 ? error_number : unlink_entry(path);
  };
  // The identity is filled in only when the placeholder was made; on an error it stays as the
  // caller passed it.
  steps.create_placeholder = [this](const std::string& path, platform::FileIdentity& identity) {
    int error_number = step(Step::kCreatePlaceholder, path);
    return error_number != 0 ? error_number : create_placeholder(path, identity);
  };
  steps.rename = [this](const std::string& a, const std::string& b) {
    int error_number = step(Step::kRename, b);
    return error_number != 0 ? error_number : rename_entry(a, b, true);
  };
  // A question rather than a step: it is not listed in move_steps and no failure can be injected
  // for it.
  steps.is_placeholder = [this](const std::string& path, const platform::FileIdentity& identity) {
    return is_placeholder(path, identity);
  };
  // A move that answers false, or throws, leaves no record in moved, though its steps are in
  // move_steps.
  if (!platform::move_without_replacing(steps, from, to)) return false;
  moved.push_back(resolve(from) + " -> " + resolve(to));
  return true;
}

int MemoryFileSystem::step(MoveStep step, const std::string& path) {
  // Recorded before the hook and the injected error, so move_steps shows the failed attempts as
  // well.
  move_steps.push_back(step);
  if (before_move_step) before_move_step(step, path);
  // Looked up after the hook, which can therefore make this very step fail. Likewise a file that
  // the hook adds at the target is met by the step itself, as when another program gets there
  // first.
  auto injected = step_failures_.find(step);
  return injected == step_failures_.end() ? 0 : injected->second;
}

int MemoryFileSystem::rename_entry(const std::string& from, const std::string& to, bool replacing) {
  std::string source = resolve(from), target = resolve(to);
  if (!exists(source) || !is_folder(parent_of(target))) return ENOENT;
  if (is_folder(source)) return EISDIR;
  // With a file at the target, the plain form gives EEXIST and the replacing form goes on to
  // overwrite it. A folder there stops both, with EEXIST or EISDIR.
  if (exists(target) && (!replacing || is_folder(target))) return replacing ? EISDIR : EEXIST;
  entries_[target] = entries_[source];
  entries_.erase(source);
  // The target now holds the moved file, so a placeholder's number must not stay attached to it.
  placeholders_.erase(target);
  return 0;
}

int MemoryFileSystem::link_entry(const std::string& from, const std::string& to) {
  std::string source = resolve(from), target = resolve(to);
  if (!exists(source) || !is_folder(parent_of(target))) return ENOENT;
  if (is_folder(source)) return EPERM;
  if (exists(target)) return EEXIST;
  // Both names exist until one is unlinked. The content is copied, so a later add_file on one name
  // does not show under the other, as it could with a real hard link.
  entries_[target] = entries_[source];
  return 0;
}

// Part of a move, so unlike remove_file it reports by number and leaves removed alone.
int MemoryFileSystem::unlink_entry(const std::string& path) {
  std::string resolved = resolve(path);
  if (!exists(resolved)) return ENOENT;
  if (is_folder(resolved)) return EISDIR;
  entries_.erase(resolved);
  placeholders_.erase(resolved);
  return 0;
}

int MemoryFileSystem::create_placeholder(const std::string& path,
                                         platform::FileIdentity& identity) {
  std::string resolved = resolve(path);
  if (!is_folder(parent_of(resolved))) return ENOENT;
  if (exists(resolved)) return EEXIST;
  entries_[resolved] = "";
  // Numbers start at 1 and are not used twice, so a second placeholder at the same path has a
  // different identity from the first.
  placeholders_[resolved] = ++last_placeholder_;
  identity = {0, last_placeholder_};
  return 0;
}

bool MemoryFileSystem::is_placeholder(const std::string& path,
                                      const platform::FileIdentity& identity) const {
  std::string resolved = resolve(path);
  auto it = placeholders_.find(resolved);
  // Both tests are needed: the number tells this placeholder from a later one at the same path,
  // and the content must still be what create_placeholder stored. A name whose entry is gone fails
  // the second test, even if its number is still kept.
  return it != placeholders_.end() && it->second == identity.number &&
         content_of(resolved) == std::string();
}

bool MemoryFileSystem::same_file_content(const std::string& a,
                                         const std::string& b) const noexcept {
  std::optional<std::string> first = content_of(a), second = content_of(b);
  // Two missing files, or two folders, do not count as the same: both sides must have content to
  // compare.
  return first && second && *first == *second;
}

// Builds the key one component at a time, so different spellings of a path meet at one entry. With
// the current folder "/work", "a/../b/./c" goes through "/work", "/work/a", back to "/work", then
// "/work/b" and ends as "/work/b/c".
std::string MemoryFileSystem::resolve(const std::string& path) const {
  std::string absolute = absolute_path(path);
  // The root: "/", or the drive's ("C:\\"), its letter as the system gives it.
  std::string resolved = "/";
  size_t begin = 0;
  if (style_ == PathStyle::windows) {
    resolved = {static_cast<char>(std::toupper(static_cast<unsigned char>(absolute[0]))), ':',
                '\\'};
    // Skips the drive, its colon and the separator, which the root above already stands for.
    begin = 3;
  }
  // The bound includes the end, so a path that ends in a separator yields one last empty part,
  // which is dropped like a doubled separator.
  while (begin <= absolute.size()) {
    size_t end = begin;
    while (end < absolute.size() && !is_path_separator(style_, absolute[end])) ++end;
    std::string part = absolute.substr(begin, end - begin);
    if (part == "..") {
      // At the root ".." has no effect, so a path cannot climb out of it or over to another drive.
      if (!is_root(resolved)) resolved = parent_of(resolved);
    } else if (!part.empty() && part != ".") {
      resolved = join_path(style_, resolved, part);
      // An entry there is named as it was made, whatever the case it is written in.
      if (style_ == PathStyle::windows && entries_.count(resolved) == 0) {
        // Done for each component, so the next one is joined to the stored spelling: with a folder
        // made as "C:\\Work", "c:\\WORK\\a" becomes "C:\\Work\\a". A name that matches no entry
        // stays as written, which is how a new entry gets its case.
        const std::string key = file_name_key(style_, resolved);
        for (const auto& entry : entries_)
          if (file_name_key(style_, entry.first) == key) resolved = entry.first;
      }
    }
    begin = end + 1;
  }
  return resolved;
}

bool MemoryFileSystem::is_root(const std::string& resolved) const {
  // Expects a resolved path, where three characters with a colon in the middle can only be a
  // drive's root.
  return style_ == PathStyle::windows ? resolved.size() == 3 && resolved[1] == ':'
                                      : resolved == "/";
}

std::string MemoryFileSystem::parent_of(const std::string& resolved) const {
  return folder_of(style_, resolved);
}

bool MemoryFileSystem::is_child(const std::string& resolved, const std::string& folder) const {
  // Direct children only: "/a/b" counts for "/a", "/a/b/c" does not.
  return !is_root(resolved) && parent_of(resolved) == folder;
}

std::string MemoryFileSystem::missing(Operation operation) const {
  if (style_ != PathStyle::windows) return "No such file or directory";
  // The system names the file of a call on one file, the path of a listing or a new folder.
  bool one_file = operation == Operation::kRemoveFile || operation == Operation::kRemoveFolder;
  return one_file ? "The system cannot find the file specified"
                  : "The system cannot find the path specified";
}

void MemoryFileSystem::check_injected(Operation operation, const std::string& path) const {
  // Both sides are resolved, so a failure set for "a" also meets a call on "/work/a" while the
  // current folder is "/work".
  auto it = failures_.find({operation, resolve(path)});
  if (it != failures_.end()) throw failure(operation, path, it->second);
}

}  // namespace mirelune::testing_support
