// POSIX child start: the pipes of the three streams and of the start report, the fork
// with every signal blocked, and the forked child's way to exec (its own process group,
// the pipes placed on 0..3, every other descriptor closed).
#include "platform/child_start_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/native_files.h"
#include "platform/running_children.h"

namespace mirelune::platform {

ProcessError process_error(const std::string& context, int error_number) {
  return ProcessError(context + ": " + std::strerror(error_number));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

namespace {

struct StartReport {
  StartStage stage;
  int error_number;
};

// The child's ends and ours of its three streams and of the start-report pipe.
struct StartPipes {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  int report[2] = {-1, -1};

  // Standard input is a pipe when there is input to write, the null device otherwise.
  bool make(bool with_input) {
    return (with_input ? make_cloexec_pipe(in)
                       : (in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) &&
           make_cloexec_pipe(out) && make_cloexec_pipe(err) && make_cloexec_pipe(report);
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

// The forked child: its own process group (guarded where the system can), the pipes
// placed on 0..3, then exec. Reports a failure before exec through descriptor 3.
[[noreturn]] void run_child(const ChildStart& start, const StartPipes& pipes) {
  int report = pipes.report[1];
  for (int signal_number : kInterruptions) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);
  }
  ::setpgid(0, 0);
  guard_child_group(start.parent, start.fd_limit, report);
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
  prepare_reaping();
  sigset_t all, old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t pid = ::fork();
  if (pid == 0) run_child(start, pipes);
  int fork_error = errno;
  if (pid > 0) {
    register_running_child(static_cast<RunningChild>(pid));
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

void child_fail(int report_fd, StartStage stage) {
  StartReport report{stage, errno};
  ssize_t ignored = ::write(report_fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

pid_t start_child(const ProcessSetup& setup, ChildStreams& ours,
                  std::optional<ProcessError>& failure) {
  const std::string& program = setup.arguments.front();
  const std::string context = "cannot start " + program;
  std::vector<char*> argv;
  for (const std::string& argument : setup.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A relative program path names a file from our folder, not the child's.
  std::string path;
  try {
    path = platform::absolute_path(program);
  } catch (const std::runtime_error& error) {
    throw ProcessError(context + ": " + error.what());
  }
  long open_max = ::sysconf(_SC_OPEN_MAX);
  const ChildStart start{path.c_str(), argv.data(),
                         setup.current_folder.empty() ? nullptr : setup.current_folder.c_str(),
                         open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536,
                         ::getpid()};

  StartPipes pipes;
  if (!pipes.make(setup.input.has_value() || setup.input_later)) {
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
  pipes.close_child_ends();

  StartReport report{};
  if (read_start_report(pipes.report[0], report)) {
    pipes.close_all();
    if (report.stage == StartStage::kFolder)
      failure = process_error(context + " in folder " + setup.current_folder, report.error_number);
    else
      failure = process_error(context, report.error_number);
    return pid;
  }
  ours.in = std::exchange(pipes.in[1], -1);
  ours.out = std::exchange(pipes.out[0], -1);
  ours.err = std::exchange(pipes.err[0], -1);
  return pid;
}

}  // namespace mirelune::platform
