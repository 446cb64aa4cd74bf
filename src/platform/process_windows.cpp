// Windows side of the process layer: the running child's streams served by one thread
// each, its end watched by another, waiting for it, and ending its job. The start is in
// child_start_windows.cpp, the interruption ends in interruption_windows.cpp.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/child_start_windows.h"
#include "platform/line_buffer.h"
#include "platform/running_children.h"

namespace mirelune::platform {
namespace {

// Set once our error stream has failed a write: the rest of the run copies nothing there.
std::atomic<bool> error_stream_gone{false};

// Once the child has ended, what its pipes still hold is read for this long; then the
// rest of its job is ended, and after as long again the reads are given up: a program
// outside the job may hold a pipe for ever.
constexpr auto kEndGrace = std::chrono::milliseconds(200);

HANDLE current_thread() {
  HANDLE thread = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  return thread;
}

}  // namespace

struct Process::Impl {
  std::string program;
  std::function<void(std::string_view)> on_error_output;
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE err_read = nullptr;
  std::string input;
  bool input_waiting = false;  // the input pipe is open, its bytes not yet given
  std::thread input_thread, out_thread, err_thread, end_thread;
  bool reaped = false;
  ExitStatus status;

  // Shared with the reader threads.
  std::mutex mutex;
  std::condition_variable changed;
  LineBuffer out;        // stdout bytes not yet handed out
  bool in_ended = true;  // no input left to write
  bool out_ended = false;
  bool err_ended = false;
  bool child_ended = false;
  // The steps after the child's end: pipes read for kEndGrace, then the job ended, then,
  // kEndGrace later, the reads cancelled and the streams taken as ended.
  std::chrono::steady_clock::time_point ended_at;
  int end_step = 0;
  // The input, output and error threads while they run, for cancelling their calls.
  HANDLE stream_threads[3] = {nullptr, nullptr, nullptr};
  DWORD read_error = 0;
  std::vector<std::string> err_pieces;  // written to our stream, not yet to the callback

  void start_threads();
  // Starts the thread that writes `input`, then closes the pipe.
  void start_input();
  // Reads `pipe` to its end; the error stream's pieces also go to our own error stream.
  void read_pipe(HANDLE pipe, bool& ended, bool is_error_stream, HANDLE& thread);
  void write_input();
  void watch_end();
  // Keeps a handle of the calling thread in `thread` (under the lock), for cancelling.
  void register_thread(HANDLE& thread);
  void join_threads();
  // Takes the next step after the child's end once it is due; the time to wait for it.
  std::chrono::milliseconds after_end();
  // Waits until `done` holds, handing error pieces to the callback meanwhile.
  template <class Done>
  void serve(std::unique_lock<std::mutex>& lock, Done done);
  void throw_read_error();
  void close_all();
};

void write_error_stream(std::string_view bytes) {
  HANDLE our_err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A missing or closed error stream of ours is no failure, and after the first failed
  // write nothing more is written there.
  for (size_t done = 0; our_err != nullptr && our_err != INVALID_HANDLE_VALUE &&
                        done < bytes.size() && !error_stream_gone;) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!::WriteFile(our_err, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      error_stream_gone = true;
      break;
    }
    done += written;
  }
}

bool write_standard_output(std::string_view bytes) {
  HANDLE our_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (our_out == nullptr || our_out == INVALID_HANDLE_VALUE) return bytes.empty();
  for (size_t done = 0; done < bytes.size();) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!::WriteFile(our_out, bytes.data() + done, chunk, &written, nullptr)) return false;
    // Nothing written: a full pipe in PIPE_NOWAIT mode, whose reader takes its time.
    if (written == 0) ::Sleep(10);
    done += written;
  }
  return true;
}

void Process::Impl::read_pipe(HANDLE pipe, bool& ended, bool is_error_stream, HANDLE& thread) {
  register_thread(thread);
  char buffer[1 << 16];
  for (;;) {
    DWORD n = 0;
    BOOL ok = ::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr);
    if (!ok || n == 0) {
      DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
      std::lock_guard lock(mutex);
      // A read given up after the child's end is no failure.
      if (code != ERROR_SUCCESS && code != ERROR_BROKEN_PIPE && code != ERROR_OPERATION_ABORTED &&
          read_error == 0)
        read_error = code;
      close_handle(thread);
      ended = true;
      changed.notify_all();
      return;
    }
    // Passed on as it comes, unchanged.
    if (is_error_stream) write_error_stream(std::string_view(buffer, n));
    std::lock_guard lock(mutex);
    if (is_error_stream)
      err_pieces.emplace_back(buffer, n);
    else
      out.append(std::string_view(buffer, n));
    changed.notify_all();
  }
}

void Process::Impl::register_thread(HANDLE& thread) {
  std::lock_guard lock(mutex);
  thread = current_thread();
}

void Process::Impl::join_threads() {
  for (std::thread* thread : {&input_thread, &out_thread, &err_thread, &end_thread})
    if (thread->joinable()) thread->join();
}

void Process::Impl::write_input() {
  register_thread(stream_threads[0]);
  size_t done = 0;
  while (done < input.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - done, 1 << 16));
    DWORD written = 0;
    // A child that stops reading breaks the pipe: the rest is not wanted.
    if (!::WriteFile(in_write, input.data() + done, chunk, &written, nullptr)) break;
    done += written;
  }
  close_handle(in_write);
  std::string().swap(input);
  std::lock_guard lock(mutex);
  close_handle(stream_threads[0]);
  in_ended = true;
  changed.notify_all();
}

void Process::Impl::watch_end() {
  ::WaitForSingleObject(process, INFINITE);
  std::lock_guard lock(mutex);
  child_ended = true;
  ended_at = std::chrono::steady_clock::now();
  changed.notify_all();
}

std::chrono::milliseconds Process::Impl::after_end() {
  using namespace std::chrono;
  auto due = ended_at + kEndGrace * (end_step + 1);
  auto now = steady_clock::now();
  if (now < due) return duration_cast<milliseconds>(due - now) + milliseconds(1);
  if (end_step == 0) {
    // Programs the child started still hold its streams: they work for nobody now.
    ::TerminateJobObject(job, 1);
  } else {
    for (HANDLE thread : stream_threads)
      if (thread != nullptr) ::CancelSynchronousIo(thread);
  }
  ++end_step;
  return kEndGrace;
}

void Process::Impl::start_input() {
  {
    std::lock_guard lock(mutex);
    in_ended = false;
  }
  input_thread = std::thread([this] { write_input(); });
}

void Process::Impl::start_threads() {
  if (in_write != nullptr && !input_waiting) start_input();
  out_thread = std::thread([this] { read_pipe(out_read, out_ended, false, stream_threads[1]); });
  err_thread = std::thread([this] { read_pipe(err_read, err_ended, true, stream_threads[2]); });
  end_thread = std::thread([this] { watch_end(); });
}

template <class Done>
void Process::Impl::serve(std::unique_lock<std::mutex>& lock, Done done) {
  for (;;) {
    while (!err_pieces.empty()) {
      std::vector<std::string> pieces;
      pieces.swap(err_pieces);
      if (!on_error_output) continue;
      lock.unlock();
      try {
        for (const std::string& piece : pieces) on_error_output(piece);
      } catch (...) {
        lock.lock();
        throw;
      }
      lock.lock();
    }
    if (done()) return;
    if (child_ended && !(in_ended && out_ended && err_ended))
      changed.wait_for(lock, after_end());
    else
      changed.wait(lock);
  }
}

void Process::Impl::throw_read_error() {
  if (read_error != 0) {
    DWORD code = read_error;
    read_error = 0;
    throw process_error("cannot read the output of " + program, code);
  }
}

void Process::Impl::close_all() {
  close_handle(in_write);  // an input never given
  close_handle(out_read);
  close_handle(err_read);
  close_handle(process);
  if (job != nullptr) unregister_running_child(reinterpret_cast<RunningChild>(job));
  close_handle(job);
}

Process::Process(const ProcessSetup& setup) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  if (setup.arguments.empty()) throw ProcessError("cannot start a program: no program given");
  p.program = setup.arguments.front();
  p.on_error_output = setup.on_error_output;
  StartedChild child = start_child(setup);
  p.process = child.process;
  p.job = child.job;
  p.in_write = child.in_write;
  p.out_read = child.out_read;
  p.err_read = child.err_read;
  if (p.in_write != nullptr && setup.input_later) {
    p.input_waiting = true;
  } else if (p.in_write != nullptr) {
    p.input = *setup.input;
    if (p.input.empty()) close_handle(p.in_write);
  }
  p.start_threads();
}

Process::~Process() {
  if (!impl_ || impl_->reaped) return;
  kill();
  try {
    wait();
  } catch (...) {
  }
  Impl& p = *impl_;
  p.join_threads();
  p.close_all();
}

std::optional<std::string> Process::read_stdout_line() {
  Impl& p = *impl_;
  std::unique_lock lock(p.mutex);
  std::optional<std::string> line;
  p.serve(lock, [&] {
    line = p.out.next_line();
    if (line) return true;
    if (!p.out_ended) return false;
    if (!p.out.empty()) line = p.out.take_rest();
    return true;
  });
  if (!line) p.throw_read_error();
  return line;
}

std::string Process::read_all_stdout() {
  Impl& p = *impl_;
  std::unique_lock lock(p.mutex);
  p.serve(lock, [&] { return p.out_ended; });
  p.throw_read_error();
  return p.out.take_rest();
}

void Process::give_input(std::string bytes) {
  Impl& p = *impl_;
  if (!p.input_waiting) return;
  p.input_waiting = false;
  if (bytes.empty()) {
    close_handle(p.in_write);
    return;
  }
  p.input = std::move(bytes);
  p.start_input();
}

ExitStatus Process::wait() {
  Impl& p = *impl_;
  if (p.reaped) return p.status;
  give_input({});  // a child waiting for input it was never given reads its end
  {
    std::unique_lock lock(p.mutex);
    p.serve(lock, [&] {
      p.out.clear();
      return p.in_ended && p.out_ended && p.err_ended;
    });
  }
  ::WaitForSingleObject(p.process, INFINITE);
  DWORD code = 0;
  bool known = ::GetExitCodeProcess(p.process, &code);
  DWORD error = ::GetLastError();
  p.join_threads();
  {
    std::unique_lock lock(p.mutex);
    p.serve(lock, [] { return true; });  // the last pieces of the error stream
  }
  p.close_all();
  p.reaped = true;
  if (!known) throw process_error("cannot wait for " + p.program, error);
  p.status = {false, static_cast<int>(code)};
  return p.status;
}

void Process::kill() {
  Impl& p = *impl_;
  if (p.reaped || p.job == nullptr) return;
  ::TerminateJobObject(p.job, 1);
}

}  // namespace mirelune::platform
