// POSIX side of the download lock: flock() on a file in the user's own folder
// "/tmp/mirelune-UID". The folder is checked before use (a real folder, the user's, closed
// to others) and every file in it is reached relative to the descriptor that was checked,
// so that a link planted by someone else cannot send the lock elsewhere. The lock file is
// removed by its last holder; a waiter that then holds a removed file tries again with the
// new one.
#include "platform/download_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/native_files.h"

namespace mirelune::platform {
namespace {

// `folder` with its links and "." / ".." resolved. A part that does not exist yet (the
// folder is made later) is kept as written after its deepest existing folder, resolved.
std::string resolved(const std::string& folder) {
  std::string path;
  try {
    path = absolute_path(folder);
  } catch (const std::exception&) {
    return folder;
  }
  std::string rest;
  for (;;) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr)
      return rest.empty() ? std::string(buffer) : join_path(buffer, rest);
    if (errno != ENOENT) return join_path(path, rest);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() <= 1) return join_path(path, rest);
    std::string last = path.substr(slash + 1);
    if (last != ".") rest = rest.empty() ? last : join_path(last, rest);
    path.erase(slash == 0 ? 1 : slash);
  }
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Opens the user's lock folder under `base`, making it when missing. Returns the
// descriptor, or -1 with `problem` set.
int open_lock_folder(const std::string& place, std::string& problem) {
  if (::mkdir(place.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = std::strerror(errno);
    return -1;
  }
  int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error_number = errno;
    struct stat st;
    if (::lstat(place.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      problem = "it is a symbolic link";
    else if (error_number == ENOTDIR)
      problem = "it is not a folder";
    else
      problem = std::strerror(error_number);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    problem = "it is not a folder";
  } else if (st.st_uid != ::geteuid()) {
    problem = "it belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    problem = "it is open to other users (mode " + mode_text(st.st_mode) + ")";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::string download_lock_folder(const std::string& base) {
  return join_path(base, "mirelune-" + std::to_string(::geteuid()));
}

struct DownloadLock::Impl {
  int folder_fd = -1;
  int fd = -1;
  std::string name;
  std::string problem;
};

DownloadLock::DownloadLock(const std::string& folder, const std::string& name, LockWait wait)
    : DownloadLock(folder, name, "/tmp", wait) {}

DownloadLock::DownloadLock(const std::string& folder, const std::string& working_folder,
                           const std::string& base, LockWait wait)
    : impl_(std::make_unique<Impl>()) {
  Impl& lock = *impl_;
  const std::string place = download_lock_folder(base);
  std::string why;
  lock.folder_fd = open_lock_folder(place, why);
  if (lock.folder_fd < 0) {
    lock.problem = "download lock not taken: " + place + ": " + why;
    return;
  }
  const std::string name = download_lock_name(resolved(folder), working_folder) + ".lock";
  const int operation = wait == LockWait::until_free ? LOCK_EX : LOCK_EX | LOCK_NB;
  const std::string path = join_path(place, name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd =
        ::openat(lock.folder_fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      lock.problem = "download lock not taken: " + path + ": " + std::strerror(errno);
      break;
    }
    int locked;
    do {
      locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    int error_number = errno;
    struct stat held, named;
    if (locked == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(lock.folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock.fd = fd;
      lock.name = name;
      return;
    }
    ::close(fd);
    if (locked != 0) {
      lock.problem = "download lock not taken: " + path + ": " +
                     (error_number == EWOULDBLOCK ? std::string("held by another download")
                                                  : std::strerror(error_number));
      break;
    }
  }
  if (lock.problem.empty()) lock.problem = "download lock not taken: " + path + ": kept changing";
  ::close(lock.folder_fd);
  lock.folder_fd = -1;
}

DownloadLock::~DownloadLock() {
  if (impl_->fd < 0) return;
  // Removed while held, so that no new holder can have it open.
  ::unlinkat(impl_->folder_fd, impl_->name.c_str(), 0);
  ::close(impl_->fd);
  ::close(impl_->folder_fd);
}

bool DownloadLock::held() const { return impl_->fd >= 0; }

const std::string& DownloadLock::problem() const { return impl_->problem; }

}  // namespace mirelune::platform
