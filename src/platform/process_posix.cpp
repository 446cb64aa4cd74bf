// POSIX side of the process layer: fork and exec, one poll() loop over the child's three
// streams, process groups for killing the child with everything it started.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/line_buffer.h"
#include "platform/platform.h"

namespace mirelune {
namespace {

// Process groups of the running children, read by the signal handler. A slot holds 0
// when free.
constexpr int kSlots = 8;
std::atomic<pid_t> running_groups[kSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void register_child(pid_t pid) {
  for (auto& slot : running_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) return;
  }
  // No slot free: the child still dies with us through its parent-death signal.
}

void unregister_child(pid_t pid) {
  for (auto& slot : running_groups) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void kill_running_groups() {
  for (auto& slot : running_groups) {
    pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

extern "C" void on_interruption(int signal_number) {
  kill_running_groups();
  struct sigaction action {};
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

ProcessError process_error(const std::string& context, int error_number) {
  return ProcessError(context + ": " + std::strerror(error_number));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// What the child reports through the start pipe when it fails before exec.
enum class StartStage : int { kPrepare, kFolder, kExec };
struct StartReport {
  StartStage stage;
  int error_number;
};

[[noreturn]] void child_fail(int report_fd, StartStage stage) {
  StartReport report{stage, errno};
  ssize_t ignored = ::write(report_fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

void close_from(int first, int limit) {
#ifdef __linux__
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

#ifdef __linux__
extern "C" void on_parent_death(int) { ::kill(0, SIGKILL); }

// The group leader that stays between us and the program: a program killed with us by its
// parent-death signal leaves the programs it started running, so the leader, told of our
// death the same way, ends the whole group. Otherwise it waits for the program and ends
// as the program ended. Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void guard_group(pid_t parent, pid_t program) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction action {};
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
    struct sigaction fallback {};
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
#endif

// The child's ends and ours of its three streams and of the start-report pipe.
struct StartPipes {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  int report[2] = {-1, -1};

  // Standard input is a pipe when there is input to write, the null device otherwise.
  bool make(bool with_input) {
    return (with_input ? ::pipe2(in, O_CLOEXEC) == 0
                       : (in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) &&
           ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0 &&
           ::pipe2(report, O_CLOEXEC) == 0;
  }
  void close_child_ends() {
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
  }
  void close_all() {
    for (int* pair : {in, out, err, report}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  }
};

// Everything the forked child needs, made before the fork: after it only async-signal-safe
// calls are allowed.
struct ChildStart {
  const char* path;
  char** argv;
  const char* folder;  // nullptr keeps ours
  int fd_limit;
  pid_t parent;
};

// The forked child: its own process group (on Linux under a group leader), the pipes
// placed on 0..3, then exec. Reports a failure before exec through descriptor 3.
[[noreturn]] void run_child(const ChildStart& start, const StartPipes& pipes) {
  int report = pipes.report[1];
  for (int signal_number : kInterruptions) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);
  }
  ::setpgid(0, 0);
#ifdef __linux__
  pid_t leader = ::getpid();
  pid_t program = ::fork();
  if (program < 0) child_fail(report, StartStage::kPrepare);
  if (program > 0) {
    // The leader holds no descriptor: the program reports its start itself, and no
    // pipe of ours may stay open through the leader.
    close_from(0, start.fd_limit);
    guard_group(start.parent, program);
  }
  // Dies with the leader; if it died before the request took effect, end now.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report, StartStage::kPrepare);
  if (::getppid() != leader) ::_exit(127);
#endif
  // Move the four descriptors clear of 0..3 before placing them.
  int sources[4] = {pipes.in[0], pipes.out[1], pipes.err[1], report};
  for (int& fd : sources) {
    fd = ::fcntl(fd, F_DUPFD, 10);
    if (fd < 0) child_fail(report, StartStage::kPrepare);
  }
  for (int target = 0; target < 4; ++target)
    if (::dup2(sources[target], target) < 0) child_fail(sources[3], StartStage::kPrepare);
  report = 3;
  ::fcntl(report, F_SETFD, FD_CLOEXEC);
  close_from(4, start.fd_limit);
  // A missing program is named as such, not as a folder problem.
  if (::access(start.path, F_OK) != 0) child_fail(report, StartStage::kExec);
  if (start.folder != nullptr && ::chdir(start.folder) != 0)
    child_fail(report, StartStage::kFolder);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(start.path, start.argv);
  child_fail(report, StartStage::kExec);
}

// Forks the child with every signal blocked across the fork, so that our handlers never
// run in it, and registers its group. Returns the pid, or -1 with errno set.
pid_t fork_child(const ChildStart& start, const StartPipes& pipes) {
#ifdef __linux__
  // The program outlives the group leader when both are killed: it then comes to us to be
  // reaped (wait()), not to a system reaper that may never come.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  sigset_t all, old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t pid = ::fork();
  if (pid == 0) run_child(start, pipes);
  int fork_error = errno;
  if (pid > 0) {
    register_child(pid);
    ::setpgid(pid, pid);  // also done by the child; whichever comes first
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = fork_error;
  return pid;
}

// The start pipe closes on exec; a report before that says why the start failed. True when
// a report came.
bool read_start_report(int& fd, StartReport& report) {
  ssize_t got;
  do {
    got = ::read(fd, &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  close_fd(fd);
  return got > 0;
}

}  // namespace

struct Process::Impl {
  std::string program;
  pid_t pid = -1;
  bool reaped = false;
  bool killed = false;
  ExitStatus status;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  int exit_fd = -1;  // readable once the child has ended, where the system offers it
  std::string input;
  size_t input_done = 0;
  LineBuffer out;  // stdout bytes read but not yet handed out
  std::function<void(std::string_view)> on_error_output;

  bool open() const { return in_fd >= 0 || out_fd >= 0 || err_fd >= 0; }
  void pump();
  void write_input();
  void forward_error_output(std::string_view piece);
  // Takes our ends of the child's streams and, when there is any, the input to write.
  void take_streams(StartPipes& pipes, const std::optional<std::string>& bytes);
};

namespace {
// Set once our error stream has failed a write: the rest of the run copies nothing there.
std::atomic<bool> error_stream_gone{false};

// While it lives, a write to a pipe whose reader has gone fails with EPIPE instead of
// ending us by SIGPIPE; the signal such a write raised is consumed at the end.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_set_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  /// After a write that failed with EPIPE: takes back the signal it raised.
  void consume() {
    if (was_pending_) return;
    struct timespec zero {};
    ::sigtimedwait(&pipe_set_, nullptr, &zero);
  }

  ~SigpipeBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_set_, nullptr); }

 private:
  sigset_t pipe_set_, old_set_;
  bool was_pending_ = false;
};
}  // namespace

void write_error_stream(std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  // A reader that closed our error stream must not end us (only a closed standard output
  // ends the run).
  SigpipeBlocked blocked;
  while (left > 0 && !error_stream_gone) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // a reader that does not keep up loses a piece
    if (n <= 0) {
      if (n < 0 && errno == EPIPE) blocked.consume();
      error_stream_gone = true;  // the child is served all the same
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void Process::Impl::forward_error_output(std::string_view piece) {
  write_error_stream(piece);
  if (on_error_output) on_error_output(piece);
}

void Process::Impl::write_input() {
  // A child that ends without reading all its input must not end us by SIGPIPE.
  size_t chunk = std::min<size_t>(input.size() - input_done, 1 << 16);
  ssize_t n;
  int error_number;
  {
    SigpipeBlocked blocked;
    n = ::write(in_fd, input.data() + input_done, chunk);
    error_number = errno;
    if (n < 0 && error_number == EPIPE) blocked.consume();
  }
  if (n >= 0) {
    input_done += static_cast<size_t>(n);
  } else if (error_number != EINTR && error_number != EAGAIN) {
    input_done = input.size();  // the child stopped reading: the rest is not wanted
  }
  if (input_done == input.size()) {
    close_fd(in_fd);
    std::string().swap(input);
  }
}

void Process::Impl::pump() {
  struct pollfd fds[5];
  nfds_t count = 0;
  if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
  if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
  if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
  if (count == 0) return;
  const nfds_t pipes = count;
  // The child ended while programs it started still hold its streams open: they work for
  // nobody now, and the streams end only with them.
  nfds_t exit_at = count;
  if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
  // Our reader gone while the child is silent: end as the next line would end us. Where
  // SIGPIPE does not end us, the next line's write failure tells; stop watching.
  static bool watch_stdout = true;
  nfds_t stdout_at = count;
  if (watch_stdout) fds[count++] = {STDOUT_FILENO, 0, 0};
  int ready = ::poll(fds, count, -1);
  if (ready < 0) {
    if (errno == EINTR) return;
    throw process_error("cannot wait for " + program, errno);
  }
  if (stdout_at < count && (fds[stdout_at].revents & POLLERR)) {
    ::raise(SIGPIPE);
    watch_stdout = false;
  }
  if (exit_at < stdout_at && fds[exit_at].revents != 0) {
    close_fd(exit_fd);
    killed = true;
    ::kill(-pid, SIGKILL);
  }
  count = pipes;
  char buffer[1 << 16];
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    int fd = fds[i].fd;
    if (fd == in_fd) {
      write_input();
      continue;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw process_error("cannot read the output of " + program, errno);
    if (fd == out_fd) {
      if (n == 0)
        close_fd(out_fd);
      else
        out.append(std::string_view(buffer, static_cast<size_t>(n)));
    } else {
      if (n == 0)
        close_fd(err_fd);
      else
        forward_error_output(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }
}

Process::Process(const ProcessSetup& setup) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  if (setup.arguments.empty()) throw ProcessError("cannot start a program: no program given");
  p.program = setup.arguments.front();
  p.on_error_output = setup.on_error_output;
  const std::string context = "cannot start " + p.program;

  std::vector<char*> argv;
  for (const std::string& argument : setup.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A relative program path names a file from our folder, not the child's.
  std::string path;
  try {
    path = platform::absolute_path(p.program);
  } catch (const std::runtime_error& error) {
    throw ProcessError(context + ": " + error.what());
  }
  long open_max = ::sysconf(_SC_OPEN_MAX);
  const ChildStart start{path.c_str(), argv.data(),
                         setup.working_folder.empty() ? nullptr : setup.working_folder.c_str(),
                         open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536,
                         ::getpid()};

  StartPipes pipes;
  if (!pipes.make(setup.input.has_value())) {
    int error_number = errno;
    pipes.close_all();
    throw process_error(context, error_number);
  }
  pid_t pid = fork_child(start, pipes);
  if (pid < 0) {
    int error_number = errno;
    pipes.close_all();
    throw process_error(context, error_number);
  }
  p.pid = pid;
  pipes.close_child_ends();

  StartReport report{};
  if (read_start_report(pipes.report[0], report)) {
    pipes.close_all();
    wait();
    if (report.stage == StartStage::kFolder)
      throw process_error(context + " in folder " + setup.working_folder, report.error_number);
    throw process_error(context, report.error_number);
  }
  p.take_streams(pipes, setup.input);
}

void Process::Impl::take_streams(StartPipes& pipes, const std::optional<std::string>& bytes) {
  in_fd = std::exchange(pipes.in[1], -1);
  out_fd = std::exchange(pipes.out[0], -1);
  err_fd = std::exchange(pipes.err[0], -1);
  if (in_fd >= 0) {
    input = *bytes;
    set_nonblocking(in_fd);
    if (input.empty()) close_fd(in_fd);
  }
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
#ifdef __linux__
#ifdef SYS_pidfd_open
  exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec
  if (exit_fd < 0) exit_fd = -1;
#endif
#endif
}

Process::~Process() {
  if (!impl_ || impl_->reaped) return;
  kill();
  try {
    wait();
  } catch (...) {
  }
}

std::optional<std::string> Process::read_stdout_line() {
  Impl& p = *impl_;
  for (;;) {
    if (std::optional<std::string> line = p.out.next_line()) return line;
    if (p.out_fd < 0) {
      if (p.out.empty()) return std::nullopt;
      return p.out.take_rest();
    }
    p.pump();
  }
}

std::string Process::read_all_stdout() {
  Impl& p = *impl_;
  while (p.out_fd >= 0) p.pump();
  return p.out.take_rest();
}

ExitStatus Process::wait() {
  Impl& p = *impl_;
  if (p.reaped) return p.status;
  while (p.open()) {
    p.pump();
    p.out.clear();
  }
  // Keep the group known to the signal handler until the child is reaped: programs it
  // started may still be running in it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  unregister_child(p.pid);
  close_fd(p.exit_fd);
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(p.pid, &raw, 0);
  } while (done < 0 && errno == EINTR);
  p.reaped = true;
  if (done < 0) throw process_error("cannot wait for " + p.program, errno);
  // A program that ended by a signal leaves nothing of its group behind: what it started
  // would go on working for nobody.
  if (WIFSIGNALED(raw) && !p.killed) {
    p.killed = true;
    ::kill(-p.pid, SIGKILL);
  }
  // Programs of the group that came to us; once killed, they are about to end.
  for (;;) {
    int ignored = 0;
    pid_t reaped = ::waitpid(-p.pid, &ignored, p.killed ? 0 : WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno != EINTR)) break;
  }
  if (WIFSIGNALED(raw)) {
    p.status = {true, WTERMSIG(raw)};
  } else {
    p.status = {false, WEXITSTATUS(raw)};
  }
  return p.status;
}

void Process::kill() {
  Impl& p = *impl_;
  if (p.pid <= 0 || p.reaped) return;
  p.killed = true;
  ::kill(-p.pid, SIGKILL);
  ::kill(p.pid, SIGKILL);  // in case it has not made its own group yet
}

void end_for_lost_output() {
  kill_running_groups();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

void install_signal_handling() {
  for (int signal_number : kInterruptions) {
    struct sigaction old_action {};
    ::sigaction(signal_number, nullptr, &old_action);
    // An interruption ignored by whoever started us (nohup, a background job) stays so.
    if ((signal_number == SIGINT || signal_number == SIGHUP) && old_action.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = on_interruption;
    sigfillset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace mirelune
