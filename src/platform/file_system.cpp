// The real file system: each operation of the interface by its platform function.
#include "platform/file_system.h"

#include <exception>

#include "platform/download_lock.h"
#include "platform/native_files.h"
#include "platform/process_environment.h"

namespace mirelune::platform {

// Finds a program beside the running executable, and carries out the FileSystem interface on the
// real system. The RealFileSystem methods keep no state: they pass their arguments to free
// functions of this namespace and hand back the result, or let the exception through. The download
// lock differs: its result is an object whose lifetime is the hold. The search uses only the
// interface, so it runs on a fake as well.
std::optional<std::string> program_beside_executable(const FileSystem& files,
                                                     const std::string& stem) {
  try {
    // Joined in the style that `files` reports, not the platform's own, so a fake with other
    // separators gets a path it can read.
    std::string path = mirelune::join_path(files.path_style(), files.executable_folder(),
                                           files.executable_name(stem));
    if (files.is_regular_file(path)) return path;
  } catch (const std::exception&) {
    // No executable folder: nothing is beside it.
  }
  return std::nullopt;
}

PathStyle RealFileSystem::path_style() const { return native_path_style(); }

std::string RealFileSystem::absolute_path(const std::string& path) const {
  // The qualifier is needed: inside the class the bare name finds this method first, which would
  // then call itself without end.
  return platform::absolute_path(path);
}

std::string RealFileSystem::home_folder() const { return platform::home_folder(); }

std::string RealFileSystem::executable_folder() const { return platform::executable_folder(); }

std::string RealFileSystem::executable_name(const std::string& stem) const {
  return platform::executable_name(stem);
}

std::string RealFileSystem::find_on_search_path(const std::string& name) const {
  return platform::find_on_search_path(name);
}

FileNameLimit RealFileSystem::file_name_limit() const {
  // The flag decides what fits: 200 letters "é" are 400 UTF-8 bytes, over the limit of 255, but
  // only 200 UTF-16 units, within it.
  return {kFileNameLimit, file_name_length_in_utf16_units()};
}

bool RealFileSystem::is_regular_file(const std::string& path) const noexcept {
  // An exception leaving a noexcept method ends the program, so the function called here must
  // report failure by its result.
  return platform::is_regular_file(path);
}

std::optional<std::uint64_t> RealFileSystem::file_size(const std::string& path) const noexcept {
  return platform::file_size(path);
}

std::optional<EntryStatus> RealFileSystem::entry_status(const std::string& path) const noexcept {
  return platform::entry_status(path);
}

std::optional<std::uint64_t> RealFileSystem::free_space(const std::string& folder) const noexcept {
  return platform::free_space(folder);
}

std::vector<std::string> RealFileSystem::list_folder(const std::string& folder) const {
  return platform::list_folder(folder);
}

void RealFileSystem::create_folder_tree(const std::string& path) {
  platform::create_folder_tree(path);
}

std::optional<std::int64_t> RealFileSystem::seconds_since_modified(
    const std::string& path) const noexcept {
  return platform::seconds_since_modified(path);
}

std::string RealFileSystem::create_resolved_folder(const std::string& path) {
  return platform::create_resolved_folder(path);
}

std::optional<std::string> RealFileSystem::resolved_folder(const std::string& path) const noexcept {
  return platform::resolved_folder(path);
}

void RealFileSystem::remove_file(const std::string& path) { platform::remove_file(path); }

void RealFileSystem::create_private_folder(const std::string& path) {
  platform::create_private_folder(path);
}

void RealFileSystem::remove_empty_folder(const std::string& path) {
  platform::remove_empty_folder(path);
}

bool RealFileSystem::move_file_without_replacing(const std::string& from, const std::string& to) {
  return platform::move_file_without_replacing(from, to);
}

bool RealFileSystem::same_file_content(const std::string& a, const std::string& b) const noexcept {
  return platform::same_file_content(a, b);
}

namespace {

// Ties a DownloadLock to the interface's HeldLock: deleting it through the base pointer runs the
// virtual destructor, which releases the lock.
class HeldDownloadLock final : public HeldLock {
 public:
  HeldDownloadLock(const std::string& folder, const std::string& name)
      : lock(folder, name, LockWait::not_at_all) {}
  DownloadLock lock;
};

}  // namespace

std::unique_ptr<HeldLock> RealFileSystem::try_download_lock(const std::string& folder,
                                                            const std::string& name) {
  try {
    auto lock = std::make_unique<HeldDownloadLock>(folder, name);
    // When not held, the object dies here with its problem() text, so the caller learns only null.
    // On Windows a mutex belongs to the thread that took it, so the returned lock must be
    // destroyed on that same thread.
    if (lock->lock.held()) return lock;
  } catch (const std::exception&) {
    // No memory for it: not held.
  }
  return nullptr;
}

}  // namespace mirelune::platform
