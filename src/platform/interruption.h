// How an interruption of this program, or the loss of its standard output, ends the
// running children with it: the two ends main sets up (interruption_posix.cpp,
// interruption_windows.cpp). The children they end are those of running_children.h.
#pragma once

namespace mirelune::platform {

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

}  // namespace mirelune::platform
