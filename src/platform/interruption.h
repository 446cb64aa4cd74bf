// How an interruption of this program, or the loss of its standard output, ends the
// running children with it: the two ends main sets up, and the list of running children
// that the process code keeps for them (interruption_posix.cpp, interruption_windows.cpp).
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace mirelune {

/// Makes an interruption of this program (POSIX: SIGINT, SIGTERM, SIGHUP, SIGPIPE; Windows:
/// console control events) first kill the running child's whole process group, then end
/// this program by that same interruption, with no further output and no clean-up.
/// Called once by main, before any child is started.
void install_signal_handling();

/// Ends this program because its standard output is gone: kills the running child's whole
/// process group, as an interruption does, leaves every file as it is, and ends with a
/// failure (POSIX: by SIGPIPE, as a write to a pipe without a reader does; Windows: exit
/// status ERROR_BROKEN_PIPE, 109).
[[noreturn]] void end_for_lost_output();

// For the process code: the running children that the two ends above kill.
#ifdef _WIN32
/// Adds `job` (a job object's HANDLE) to the list; remove it before closing it.
void register_running_job(void* job);
void unregister_running_job(void* job);
#else
/// Adds the process group led by `leader` to the list, which has a few slots, enough for
/// this program; a child with no slot free still dies with us by its parent-death signal.
/// Async-signal-safe, as the list is read from the signal handler.
void register_running_group(pid_t leader);
/// Removes it again; does nothing for a group not in the list.
void unregister_running_group(pid_t leader);
/// The interruptions that install_signal_handling() catches, for a child to reset.
extern const int kInterruptions[4];
#endif

}  // namespace mirelune
