// Linux pieces of the POSIX child start (child_start_posix.h): close-on-exec pipes,
// closing a descriptor range at once, the group leader that the parent-death signal
// ends with us, the subreaper and the pidfd that tells the child's end.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_start_posix.h"

namespace mirelune::platform {
namespace {

extern "C" void on_parent_death(int) { ::kill(0, SIGKILL); }

// The group leader that stays between us and the program: a program killed with us by its
// parent-death signal leaves the programs it started running, so the leader, told of our
// death the same way, ends the whole group. Otherwise it waits for the program and ends
// as the program ended. Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void guard_group(pid_t parent, pid_t program) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction action = {};
  action.sa_handler = on_parent_death;
  sigfillset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0 || ::getppid() != parent) on_parent_death(0);
  sigset_t only_death = all;
  sigdelset(&only_death, SIGUSR1);
  ::sigprocmask(SIG_SETMASK, &only_death, nullptr);
  int raw = 0;
  while (::waitpid(program, &raw, 0) < 0) {
    if (errno != EINTR) ::_exit(127);
  }
  if (WIFSIGNALED(raw)) {
    int signal_number = WTERMSIG(raw);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &fallback, nullptr);
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file of our own for the program's crash
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::kill(::getpid(), signal_number);
    ::_exit(128 + signal_number);
  }
  ::_exit(WEXITSTATUS(raw));
}

}  // namespace

bool make_cloexec_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void close_from(int first, int limit) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

void prepare_reaping() {
  // The program outlives the group leader when both are killed: it then comes to us to be
  // reaped (wait()), not to a system reaper that may never come.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void guard_child_group(pid_t parent, int fd_limit, int report_fd) {
  pid_t leader = ::getpid();
  pid_t program = ::fork();
  if (program < 0) child_fail(report_fd, StartStage::kPrepare);
  if (program > 0) {
    // The leader holds no descriptor: the program reports its start itself, and no
    // pipe of ours may stay open through the leader.
    close_from(0, fd_limit);
    guard_group(parent, program);
  }
  // Dies with the leader; if it died before the request took effect, end now.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd, StartStage::kPrepare);
  if (::getppid() != leader) ::_exit(127);
}

int open_exit_watch([[maybe_unused]] pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec
  return fd < 0 ? -1 : fd;
#else
  return -1;  // headers older than the call: the streams' end tells instead
#endif
}

}  // namespace mirelune::platform
