// Linux piece of the process environment (process_environment.h): the running program's
// own file, read from /proc/self/exe. A port to another POSIX system writes its own
// executable_folder().
#include "platform/process_environment.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mirelune::platform {

std::string executable_folder() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0)
    throw std::runtime_error(std::string("cannot find the executable: ") + std::strerror(errno));
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace mirelune::platform
