// The chain of the move that never replaces (no_replace_move.h).
#include "platform/no_replace_move.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mirelune::platform {
namespace {

// A file system that lacks a step says so with one of these.
bool is_unsupported(int error_number) {
  if (error_number == EINVAL || error_number == ENOSYS || error_number == ENOTSUP) return true;
  return error_number == EOPNOTSUPP;  // ENOTSUP's number on Linux, another one elsewhere
}

}  // namespace

bool move_without_replacing(const MoveSteps& steps, const std::string& from,
                            const std::string& to) {
  const std::string context = "cannot move " + from + " to " + to;
  auto fail = [&](int error_number) {
    return std::runtime_error(context + ": " + std::strerror(error_number));
  };
  int error_number = steps.rename_without_replacing(from, to);
  if (error_number == 0) return true;
  if (error_number == EEXIST) return false;
  if (!is_unsupported(error_number)) throw fail(error_number);

  // A hard link refuses an existing name as well; EPERM is a file system without links.
  error_number = steps.link(from, to);
  if (error_number == 0) {
    error_number = steps.unlink(from);
    if (error_number == 0) return true;
    steps.unlink(to);  // the new name is ours alone: give it back
    throw fail(error_number);
  }
  if (error_number == EEXIST) return false;
  if (!is_unsupported(error_number) && error_number != EPERM) throw fail(error_number);

  // Take the name with an empty file of our own, then put the file in its place.
  FileIdentity made;
  error_number = steps.create_placeholder(to, made);
  if (error_number == EEXIST) return false;
  if (error_number != 0) throw fail(error_number);
  error_number = steps.rename(from, to);
  if (error_number == 0) return true;
  if (steps.is_placeholder(to, made)) steps.unlink(to);
  throw fail(error_number);
}

}  // namespace mirelune::platform
