// POSIX side of the download lock: flock() on a file in $XDG_RUNTIME_DIR, else $TMPDIR or
// /tmp. The file is removed by its last holder; a waiter that then holds a removed file
// tries again with the new one.
#include "platform/download_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/platform.h"

namespace mirelune::platform {
namespace {

bool is_usable_folder(const char* path) {
  struct stat st;
  return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path, W_OK | X_OK) == 0;
}

std::string lock_folder() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (is_usable_folder(value)) return value;
  }
  return "/tmp";
}

std::string resolved(const std::string& folder) {
  char buffer[PATH_MAX];
  if (::realpath(folder.c_str(), buffer) != nullptr) return buffer;
  try {
    return absolute_path(folder);
  } catch (const std::exception&) {
    return folder;
  }
}

}  // namespace

struct DownloadLock::Impl {
  int fd = -1;
  std::string path;
};

DownloadLock::DownloadLock(const std::string& folder, const std::string& address)
    : impl_(std::make_unique<Impl>()) {
  // The user's number in the name: in a shared /tmp, another user's file is not ours.
  std::string path = join_path(lock_folder(), download_lock_name(resolved(folder), address) + "-" +
                                                  std::to_string(::getuid()) + ".lock");
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat held, named;
    if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      impl_->fd = fd;
      impl_->path = path;
      return;
    }
    ::close(fd);
    if (locked != 0) return;
  }
}

DownloadLock::~DownloadLock() {
  if (impl_->fd < 0) return;
  // Removed while held, so that no new holder can have it open.
  ::unlink(impl_->path.c_str());
  ::close(impl_->fd);
}

bool DownloadLock::held() const { return impl_->fd >= 0; }

}  // namespace mirelune::platform
