// Windows side of the interruption ends: the running children's job objects, ended by the
// console control handler and by the lost-output end before this program ends itself.
#include "platform/interruption.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/process_environment.h"
#include "platform/running_children.h"

namespace mirelune::platform {
namespace {

// Jobs of the running children, for the console control handler.
std::mutex running_jobs_mutex;
std::vector<HANDLE> running_jobs;

// Ends the children, then this program at once, so that nothing more is printed and no
// clean-up runs.
[[noreturn]] void end_now(UINT code) {
  restore_standard_streams();  // no exit handler runs after TerminateProcess
  {
    std::lock_guard lock(running_jobs_mutex);
    for (HANDLE job : running_jobs) ::TerminateJobObject(job, code);
  }
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

BOOL WINAPI on_console_event(DWORD) {
  // Runs on a thread of its own while the program goes on.
  end_now(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void register_running_child(RunningChild child) {
  std::lock_guard lock(running_jobs_mutex);
  running_jobs.push_back(reinterpret_cast<HANDLE>(child));
}

void unregister_running_child(RunningChild child) {
  const auto job = reinterpret_cast<HANDLE>(child);
  std::lock_guard lock(running_jobs_mutex);
  running_jobs.erase(std::remove(running_jobs.begin(), running_jobs.end(), job),
                     running_jobs.end());
}

void install_signal_handling() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void end_for_lost_output() { end_now(ERROR_BROKEN_PIPE); }

}  // namespace mirelune::platform
