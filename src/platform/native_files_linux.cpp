// Linux pieces of the system's file system (native_files.h): the steps of the move that never
// replaces (no_replace_move.h), the first of them renameat2, and the types of file system that
// show the mount's owner and mode for every entry. A port to another POSIX system writes its
// own move_file_without_replacing() and keeps_owners_and_modes().
#include "platform/native_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/no_replace_move.h"

namespace mirelune::platform {
namespace {

int result(int returned) { return returned == 0 ? 0 : errno; }

int create_placeholder(const std::string& path, FileIdentity& made) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat st;
  int error_number = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (error_number != 0) {
    ::unlink(path.c_str());  // made by us this instant, not yet known by its number
    return error_number;
  }
  made = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

bool is_placeholder(const std::string& path, const FileIdentity& made) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
         FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)} == made;
}

}  // namespace

bool move_file_without_replacing(const std::string& from, const std::string& to) {
  MoveSteps steps;
  steps.rename_without_replacing = [](const std::string& a, const std::string& b) {
    return result(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE));
  };
  steps.link = [](const std::string& a, const std::string& b) {
    return result(::link(a.c_str(), b.c_str()));
  };
  steps.unlink = [](const std::string& path) { return result(::unlink(path.c_str())); };
  steps.create_placeholder = create_placeholder;
  steps.rename = [](const std::string& a, const std::string& b) {
    return result(::rename(a.c_str(), b.c_str()));
  };
  steps.is_placeholder = is_placeholder;
  return move_without_replacing(steps, from, to);
}

bool keeps_owners_and_modes(const std::string& path) noexcept {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return true;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x65735546:  // FUSE: exFAT, ntfs-3g, vfat through FUSE show the mount's
    case 0x4d44:      // vfat
    case 0x2011bab0:  // exFAT
    case 0x5346544e:  // NTFS (ntfs)
    case 0x7366746e:  // NTFS (ntfs3)
      return false;
    default:
      return true;
  }
}

}  // namespace mirelune::platform
