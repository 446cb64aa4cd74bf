// POSIX side of the system's file system: paths, files and folders, the search path. The
// move that never replaces is the system's (native_files_linux.cpp).
#include "platform/native_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace mirelune::platform {
namespace {

std::runtime_error posix_error(const std::string& context, int error_number) {
  return std::runtime_error(context + ": " + std::strerror(error_number));
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

PathStyle native_path_style() { return PathStyle::posix; }

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr)
    throw posix_error("cannot read the working folder", errno);
  return path.empty() ? std::string(buffer) : join_path(buffer, path);
}

bool is_regular_file(const std::string& path) noexcept {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> file_size(const std::string& path) noexcept {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::int64_t> seconds_since_modified(const std::string& path) noexcept {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime);
}

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the folder `st` describes (no link) is not private to the user as a folder made by
// create_private_folder is; "" when it is. A folder made with mode 0700 is closed to others
// whatever the umask, a default ACL or a setgid parent add.
std::string not_private(const std::string& path, const struct stat& st) {
  if (!keeps_owners_and_modes(path)) return "";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  if ((st.st_mode & 077) != 0)
    return "it is open to other users (mode " + mode_text(st.st_mode) + ")";
  return "";
}

}  // namespace

std::optional<EntryStatus> entry_status(const std::string& path) noexcept {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  try {
    EntryStatus status;
    status.kind = S_ISREG(st.st_mode)   ? EntryStatus::Kind::file
                  : S_ISDIR(st.st_mode) ? EntryStatus::Kind::folder
                                        : EntryStatus::Kind::other;
    status.private_folder =
        status.kind == EntryStatus::Kind::folder && not_private(path, st).empty();
    status.seconds_since_modified =
        static_cast<std::int64_t>(::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime);
    return status;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> free_space(const std::string& folder) noexcept {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool file_name_length_in_utf16_units() { return false; }

void create_folder_tree(const std::string& path) {
  if (path.empty()) throw std::runtime_error("cannot create folder \"\": empty path");
  // Walk the components outermost first; each prefix must be or become a folder. The
  // folders made here are removed again when a later one fails.
  std::vector<std::string> made;
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    if (path[end - 1] == '/') continue;
    std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      made.push_back(prefix);
      continue;
    }
    int error_number = errno;
    if (error_number == EEXIST && is_folder(prefix)) continue;
    if (error_number == EEXIST) error_number = ENOTDIR;
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
    throw posix_error("cannot create folder " + path, error_number);
  }
}

std::string create_resolved_folder(const std::string& path) {
  create_folder_tree(path);
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr)
    throw posix_error("cannot create folder " + path, errno);
  return buffer;
}

std::optional<std::string> resolved_folder(const std::string& path) noexcept {
  char buffer[PATH_MAX];
  if (path.empty() || !is_folder(path) || ::realpath(path.c_str(), buffer) == nullptr)
    return std::nullopt;
  try {
    return std::string(buffer);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> list_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw posix_error("cannot list folder " + folder, errno);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  int error_number = errno;
  ::closedir(dir);
  if (error_number != 0) throw posix_error("cannot list folder " + folder, error_number);
  return names;
}

void remove_file(const std::string& path) {
  const std::string context = "cannot remove " + path;
  // Only a regular file goes: a FIFO, a socket, a device or a link under the name stays.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw std::runtime_error(context + ": it is not a regular file");
  // unlink never removes a folder: it fails with EISDIR (Linux) or EPERM.
  if (::unlink(path.c_str()) != 0) {
    int error_number = errno;
    if (error_number == EPERM && is_folder(path)) error_number = EISDIR;
    throw posix_error(context, error_number);
  }
}

void create_private_folder(const std::string& path) {
  const std::string context = "cannot create folder " + path;
  if (::mkdir(path.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throw posix_error(context, errno);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw posix_error(context, errno);
  if (S_ISLNK(st.st_mode)) throw std::runtime_error(context + ": it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw posix_error(context, ENOTDIR);
  // Refused as it is: its mode is the user's choice, or someone else's.
  std::string refused = not_private(path, st);
  if (!refused.empty()) throw std::runtime_error(context + ": " + refused);
}

void remove_empty_folder(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return;
  if (errno == ENOTEMPTY || errno == EEXIST) return;
  throw posix_error("cannot remove " + path, errno);
}

namespace {

// Opens `path` for reading only when it is a regular file and no link: a FIFO or a device
// is never opened (opening a FIFO waits for a writer), and one put in its place between the
// look and the open neither blocks (O_NONBLOCK) nor passes the look at the open file. -1.
int open_regular_file(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool same_file_content(const std::string& a, const std::string& b) noexcept {
  int first = open_regular_file(a);
  int second = first < 0 ? -1 : open_regular_file(b);
  bool same = false;
  struct stat sa, sb;
  if (second >= 0 && ::fstat(first, &sa) == 0 && ::fstat(second, &sb) == 0 &&
      sa.st_size == sb.st_size) {
    static char left[1 << 16], right[1 << 16];
    for (;;) {
      ssize_t n = ::read(first, left, sizeof left);
      if (n < 0) break;
      // A regular file gives a whole piece unless it ends; read the other to the same length.
      ssize_t m = 0;
      while (m < n) {
        ssize_t got = ::read(second, right + m, static_cast<size_t>(n - m));
        if (got <= 0) break;
        m += got;
      }
      if (m != n || std::memcmp(left, right, static_cast<size_t>(n)) != 0) break;
      if (n == 0) {
        same = true;
        break;
      }
    }
  }
  if (second >= 0) ::close(second);
  if (first >= 0) ::close(first);
  return same;
}

std::string find_on_search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty entry means the current folder.
    std::string candidate =
        end == start ? "./" + name : join_path(list.substr(start, end - start), name);
    if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string executable_name(const std::string& stem) { return stem; }

}  // namespace mirelune::platform
