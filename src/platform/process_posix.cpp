// POSIX side of the process layer: the running child's three streams served by one poll()
// loop, waiting for it and reaping it, and killing its whole process group. The start is
// in child_start_posix.cpp, the interruption ends in interruption_posix.cpp.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/child_start_posix.h"
#include "platform/interruption.h"
#include "platform/line_buffer.h"
#include "platform/running_children.h"

namespace mirelune::platform {
namespace {

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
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
  bool input_waiting = false;  // the input pipe is open, its bytes not yet given
  LineBuffer out;              // stdout bytes read but not yet handed out
  std::function<void(std::string_view)> on_error_output;

  bool pumping = false;  // within pump(), whose poll set must not change under it

  Impl() { live().push_back(this); }
  ~Impl() { live().erase(std::remove(live().begin(), live().end(), this), live().end()); }
  // The children alive, whose input and error streams are served while our standard
  // output is full.
  static std::vector<Impl*>& live() {
    static std::vector<Impl*> children;
    return children;
  }
  bool open() const { return in_fd >= 0 || out_fd >= 0 || err_fd >= 0; }
  void pump();
  void write_input();
  // Reads what the child's output `fd` holds now; closes it at its end.
  void read_stream(int fd);
  void forward_error_output(std::string_view piece);
  // Takes our ends of the child's streams and, when there is any, the input to write.
  void take_streams(const ChildStreams& streams, const std::optional<std::string>& bytes,
                    bool later);
  // The input pipe to serve now: open, with bytes to write.
  int input_to_write() const { return input_waiting ? -1 : in_fd; }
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
    struct timespec zero = {};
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

bool write_standard_output(std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A closed stream, or a gone reader where SIGPIPE has not ended us already (EPIPE),
    // fails; a full pipe (EAGAIN) is the reader's pace.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // Wait for room, serving the children's input and error streams meanwhile, so that no
    // child waits on a full pipe of its own while we wait. Their standard output stays in
    // its pipe, which bounds what is held: a child writing more waits for us, as we wait
    // for our reader.
    std::vector<struct pollfd> fds = {{STDOUT_FILENO, POLLOUT, 0}};
    std::vector<Process::Impl*> owners = {nullptr};
    for (Process::Impl* child : Process::Impl::live()) {
      if (child->pumping) continue;
      for (int fd : {child->input_to_write(), child->err_fd}) {
        if (fd < 0) continue;
        fds.push_back({fd, static_cast<short>(fd == child->in_fd ? POLLOUT : POLLIN), 0});
        owners.push_back(child);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Process::Impl& child = *owners[i];
      try {
        if (fds[i].fd == child.in_fd)
          child.write_input();
        else if (fds[i].fd == child.err_fd)
          child.read_stream(child.err_fd);
      } catch (const ProcessError&) {
        // Left for the child's own wait to meet again and report.
      }
    }
  }
  return true;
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

void Process::Impl::read_stream(int fd) {
  char buffer[1 << 16];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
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

void Process::Impl::pump() {
  struct Pumping {
    bool& flag;
    explicit Pumping(bool& f) : flag(f) { flag = true; }
    ~Pumping() { flag = false; }
  } pumping_now(pumping);
  struct pollfd fds[5];
  nfds_t count = 0;
  if (input_to_write() >= 0) fds[count++] = {in_fd, POLLOUT, 0};
  if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
  if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
  if (count == 0) return;
  const nfds_t pipes = count;
  // The child ended while programs it started still hold its streams open: they work for
  // nobody now, and the streams end only with them.
  nfds_t exit_at = count;
  if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
  // Our reader gone while the child is silent: end now, as the next line would end us.
  nfds_t stdout_at = count;
  fds[count++] = {STDOUT_FILENO, 0, 0};
  int ready = ::poll(fds, count, -1);
  if (ready < 0) {
    if (errno == EINTR) return;
    throw process_error("cannot wait for " + program, errno);
  }
  if (fds[stdout_at].revents & POLLERR) end_for_lost_output();
  if (exit_at < stdout_at && fds[exit_at].revents != 0) {
    close_fd(exit_fd);
    killed = true;
    ::kill(-pid, SIGKILL);
  }
  for (nfds_t i = 0; i < pipes; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_fd)
      write_input();
    else
      read_stream(fds[i].fd);
  }
}

Process::Process(const ProcessSetup& setup) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  if (setup.arguments.empty()) throw ProcessError("cannot start a program: no program given");
  p.program = setup.arguments.front();
  p.on_error_output = setup.on_error_output;
  ChildStreams streams;
  std::optional<ProcessError> failure;
  p.pid = start_child(setup, streams, failure);
  if (failure) {
    wait();
    throw *failure;
  }
  p.take_streams(streams, setup.input, setup.input_later);
}

void Process::Impl::take_streams(const ChildStreams& streams,
                                 const std::optional<std::string>& bytes, bool later) {
  in_fd = streams.in;
  out_fd = streams.out;
  err_fd = streams.err;
  if (in_fd >= 0) {
    set_nonblocking(in_fd);
    if (later) {
      input_waiting = true;
    } else {
      input = *bytes;
      if (input.empty()) close_fd(in_fd);
    }
  }
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  exit_fd = open_exit_watch(pid);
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

void Process::give_input(std::string bytes) {
  Impl& p = *impl_;
  if (!p.input_waiting) return;
  p.input_waiting = false;
  p.input = std::move(bytes);
  p.input_done = 0;
  if (p.input.empty())
    close_fd(p.in_fd);
  else
    p.write_input();  // what the pipe takes now; the waits serve the rest
}

ExitStatus Process::wait() {
  Impl& p = *impl_;
  if (p.reaped) return p.status;
  give_input({});  // a child waiting for input it was never given reads its end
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
  unregister_running_child(static_cast<RunningChild>(p.pid));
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

}  // namespace mirelune::platform
