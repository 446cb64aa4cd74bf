// Starting a child on Windows: CreateProcessW with a quoted command line and no shell,
// its three streams on pipes, started suspended inside a job object that kills everything
// in it when its last handle closes (child_start_windows.cpp).
#pragma once

#include <windows.h>

#include "platform/process.h"

namespace mirelune::platform {

/// A started, running child: the handles that are now the caller's to close.
struct StartedChild {
  HANDLE process = nullptr;
  HANDLE job = nullptr;       ///< registered for interruptions (running_children.h)
  HANDLE in_write = nullptr;  ///< our end of its standard input; none without input
  HANDLE out_read = nullptr;
  HANDLE err_read = nullptr;
};

/// Starts the child that `setup` describes; it inherits its three streams' handles and no
/// other. Throws ProcessError when it cannot be started (a batch file, which cmd.exe would
/// run by rules of its own, is refused), leaving nothing open.
StartedChild start_child(const ProcessSetup& setup);

/// ProcessError with "context: the system's text for `code`".
ProcessError process_error(const std::string& context, DWORD code);

/// Closes `handle` unless it is null or invalid, and sets it to null.
void close_handle(HANDLE& handle);

}  // namespace mirelune::platform
