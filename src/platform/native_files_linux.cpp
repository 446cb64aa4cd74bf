// Linux piece of the system's file system (native_files.h): the move that never replaces,
// by renameat2. A port to another POSIX system writes its own move_file_without_replacing().
#include "platform/native_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mirelune::platform {

bool move_file_without_replacing(const std::string& from, const std::string& to) {
  const std::string context = "cannot move " + from + " to " + to;
  auto fail = [&](int error_number) {
    return std::runtime_error(context + ": " + std::strerror(error_number));
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw fail(errno);
  // A file system that refuses the flag: a hard link refuses an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw fail(errno);
  }
  if (::unlink(from.c_str()) != 0) {
    int error_number = errno;
    ::unlink(to.c_str());  // the new name is ours alone: give it back
    throw fail(error_number);
  }
  return true;
}

}  // namespace mirelune::platform
