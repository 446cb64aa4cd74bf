// POSIX side of the interruption ends: the running children's process groups in a fixed
// table that a signal handler may read, and the handler that kills them and then ends us
// by the signal that came.
#include "platform/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/child_start_posix.h"
#include "platform/running_children.h"

namespace mirelune::platform {
namespace {

// Process groups of the running children, read by the signal handler. A slot holds 0
// when free.
constexpr int kSlots = 8;
std::atomic<pid_t> running_groups[kSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void kill_running_groups() {
  for (auto& slot : running_groups) {
    pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

extern "C" void on_interruption(int signal_number) {
  kill_running_groups();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // The signal is blocked while its handler runs: raise it, then let it through.
  ::raise(signal_number);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

const int kInterruptions[4] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void register_running_child(RunningChild child) {
  const auto leader = static_cast<pid_t>(child);
  for (auto& slot : running_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, leader)) return;
  }
  // No slot free: the child still dies with us through its parent-death signal.
}

void unregister_running_child(RunningChild child) {
  const auto leader = static_cast<pid_t>(child);
  for (auto& slot : running_groups) {
    pid_t expected = leader;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void end_for_lost_output() {
  // As a write to a pipe without a reader ends us, also where SIGPIPE is blocked.
  on_interruption(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

void install_signal_handling() {
  for (int signal_number : kInterruptions) {
    struct sigaction old_action = {};
    ::sigaction(signal_number, nullptr, &old_action);
    // An interruption ignored by whoever started us (nohup, a background job) stays so.
    if ((signal_number == SIGINT || signal_number == SIGHUP) && old_action.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = on_interruption;
    sigfillset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace mirelune::platform
