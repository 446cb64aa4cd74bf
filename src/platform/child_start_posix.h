// Starting a child on POSIX: fork and exec with its three streams on pipes, in a process
// group of its own, with a report of a failure before exec (child_start_posix.cpp). Below,
// the few pieces that POSIX leaves to the system, which child_start_linux.cpp gives for
// Linux: a port to another POSIX system writes its own file of them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/process.h"

namespace mirelune::platform {

/// ProcessError with "context: the system's text for `error_number`".
ProcessError process_error(const std::string& context, int error_number);

/// Closes `fd` unless it is -1, and sets it to -1.
void close_fd(int& fd);

/// Our ends of a started child's streams, each -1 when absent (no input to write).
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

/// Forks and execs the child that `setup` describes in a process group of its own, led by
/// the returned pid and registered for interruptions (running_children.h); every descriptor
/// of ours but its three streams is closed in the child. On success it fills `ours` and
/// leaves `failure` empty. When the child failed before exec (missing program, current
/// folder, ...), `failure` holds the error to throw once the returned child has been
/// reaped, and `ours` stays closed. Throws ProcessError when no child was forked, leaving
/// nothing open.
pid_t start_child(const ProcessSetup& setup, ChildStreams& ours,
                  std::optional<ProcessError>& failure);

// What the forked child reports through descriptor 3 when it fails before exec.
enum class StartStage : int { kPrepare, kFolder, kExec };

/// In the forked child: reports `stage` with errno through `report_fd`, then ends it.
[[noreturn]] void child_fail(int report_fd, StartStage stage);

// --- Beyond POSIX: child_start_linux.cpp ---------------------------------------------

/// Makes a pipe whose two ends close on exec (Linux: pipe2). False with errno set.
bool make_cloexec_pipe(int fds[2]);

/// Closes every descriptor from `first` up (Linux: close_range), else each one below
/// `limit`. In the forked child: async-signal-safe.
void close_from(int first, int limit);

/// Called before each fork: makes the programs of a child's group that outlive its leader
/// come to us to be reaped (Linux: PR_SET_CHILD_SUBREAPER). May do nothing.
void prepare_reaping();

/// In the forked child, once it leads its own process group and before its streams are
/// placed: makes the group die with us, `parent`, even when we are killed. Linux: forks
/// the program, which alone returns from here (killed with the leader by its parent-death
/// signal), while the leader closes every descriptor below `fd_limit`, waits for the
/// program and ends as it ended, killing the whole group if we die first. On failure it
/// reports through `report_fd` (child_fail). Async-signal-safe calls only.
void guard_child_group(pid_t parent, int fd_limit, int report_fd);

/// A descriptor, close-on-exec, that becomes readable once the child `pid` has ended
/// (Linux: pidfd_open); -1 where the system offers none, and then a child whose streams
/// are held open by programs it started is waited for until they end.
int open_exit_watch(pid_t pid);

// --- The interruptions of interruption_posix.cpp ---------------------------------------

/// The interruptions that install_signal_handling() catches, for a child to reset.
extern const int kInterruptions[4];

}  // namespace mirelune::platform
