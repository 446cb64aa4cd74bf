// The running children that the ends of interruption.h kill: a list that the child start
// adds each child to and its reaping removes it from, kept and read by
// interruption_posix.cpp and interruption_windows.cpp. A child is named by what ends it
// together with the programs it started: on POSIX its process group, by the pid of the
// group's leader; on Windows its job object, by the job's HANDLE.
#pragma once

#include <cstdint>

namespace mirelune::platform {

/// One running child's group: a POSIX leader's pid, or a Windows job object's HANDLE.
using RunningChild = std::uintptr_t;

/// Adds `child` to the list; remove it before its group is reaped or its job closed. On
/// POSIX the list has a few slots, enough for this program (a child with no slot free
/// still dies with us by its parent-death signal), and both calls are async-signal-safe,
/// as the list is read from the signal handler.
void register_running_child(RunningChild child);
/// Removes `child` again; does nothing for a child not in the list.
void unregister_running_child(RunningChild child);

}  // namespace mirelune::platform
