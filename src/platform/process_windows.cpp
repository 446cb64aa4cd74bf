// Windows side of the process layer: CreateProcessW with a quoted command line and no
// shell, one thread per pipe, and a job object per child that is ended with everything
// the child started, and with us.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/command_line.h"
#include "platform/line_buffer.h"
#include "platform/windows_text.h"

namespace mirelune {
namespace {

// Jobs of the running children, for the console control handler.
std::mutex running_jobs_mutex;
std::vector<HANDLE> running_jobs;

void register_job(HANDLE job) {
  std::lock_guard lock(running_jobs_mutex);
  running_jobs.push_back(job);
}

void unregister_job(HANDLE job) {
  std::lock_guard lock(running_jobs_mutex);
  running_jobs.erase(std::remove(running_jobs.begin(), running_jobs.end(), job),
                     running_jobs.end());
}

// Ends the children, then this program at once, so that nothing more is printed and no
// clean-up runs.
[[noreturn]] void end_now(UINT code) {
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

ProcessError process_error(const std::string& context, DWORD code) {
  return ProcessError(context + ": " + windows::error_text(code));
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

// CreateProcess runs a batch file through cmd.exe, which splits the arguments by rules
// of its own; the system ignores trailing dots and blanks when it looks at the name.
bool is_batch_file(const std::string& program) {
  std::string name = program;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".bat" || extension == ".cmd";
}

// Set once our error stream has failed a write: the rest of the run copies nothing there.
std::atomic<bool> error_stream_gone{false};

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
  std::thread input_thread, out_thread, err_thread;
  bool reaped = false;
  ExitStatus status;

  // Shared with the reader threads.
  std::mutex mutex;
  std::condition_variable changed;
  LineBuffer out;  // stdout bytes not yet handed out
  bool out_ended = false;
  bool err_ended = false;
  DWORD read_error = 0;
  std::vector<std::string> err_pieces;  // written to our stream, not yet to the callback

  void start_threads();
  // Reads `pipe` to its end; the error stream's pieces also go to our own error stream.
  void read_pipe(HANDLE pipe, bool& ended, bool is_error_stream);
  void write_input();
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

void Process::Impl::read_pipe(HANDLE pipe, bool& ended, bool is_error_stream) {
  char buffer[1 << 16];
  for (;;) {
    DWORD n = 0;
    BOOL ok = ::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr);
    if (!ok || n == 0) {
      DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
      std::lock_guard lock(mutex);
      if (code != ERROR_SUCCESS && code != ERROR_BROKEN_PIPE && read_error == 0) read_error = code;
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

void Process::Impl::write_input() {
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
}

void Process::Impl::start_threads() {
  if (in_write != nullptr) input_thread = std::thread([this] { write_input(); });
  out_thread = std::thread([this] { read_pipe(out_read, out_ended, false); });
  err_thread = std::thread([this] { read_pipe(err_read, err_ended, true); });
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
  close_handle(out_read);
  close_handle(err_read);
  close_handle(process);
  if (job != nullptr) unregister_job(job);
  close_handle(job);
}

namespace {

// What a start holds until the child runs: the child's ends of its streams, its job and
// the list of handles it inherits. Our ends stay private; the child's ends are made
// inheritable one by one and handed over by the list, so that no other handle of ours
// reaches the child.
struct StartHandles {
  HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
  HANDLE job = nullptr;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;

  void close() {
    close_handle(child_in);
    close_handle(child_out);
    close_handle(child_err);
    close_handle(job);
    if (attributes != nullptr) {
      ::DeleteProcThreadAttributeList(attributes);
      ::HeapFree(::GetProcessHeap(), 0, attributes);
      attributes = nullptr;
    }
  }
};

// The three streams' pipes (standard input reads the null device without input). Returns
// the system's error code, 0 on success.
DWORD make_pipes(StartHandles& start, bool with_input, HANDLE& in_write, HANDLE& out_read,
                 HANDLE& err_read) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (with_input) {
    if (!::CreatePipe(&start.child_in, &in_write, nullptr, 0) ||
        !::SetHandleInformation(start.child_in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
      return ::GetLastError();
  } else {
    start.child_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
    if (start.child_in == INVALID_HANDLE_VALUE) {
      start.child_in = nullptr;
      return ::GetLastError();
    }
  }
  if (!::CreatePipe(&out_read, &start.child_out, nullptr, 0) ||
      !::SetHandleInformation(start.child_out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
      !::CreatePipe(&err_read, &start.child_err, nullptr, 0) ||
      !::SetHandleInformation(start.child_err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return ::GetLastError();
  return 0;
}

// A job that kills everything in it when its last handle closes.
DWORD make_job(StartHandles& start) {
  start.job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (start.job == nullptr ||
      !::SetInformationJobObject(start.job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
    return ::GetLastError();
  return 0;
}

// The attribute list that names the three handles the child inherits.
DWORD make_handle_list(StartHandles& start) {
  SIZE_T attributes_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  start.attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(
      ::HeapAlloc(::GetProcessHeap(), 0, attributes_size));
  if (start.attributes == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (!::InitializeProcThreadAttributeList(start.attributes, 1, 0, &attributes_size)) {
    DWORD code = ::GetLastError();
    ::HeapFree(::GetProcessHeap(), 0, start.attributes);
    start.attributes = nullptr;
    return code;
  }
  HANDLE inherited[3] = {start.child_in, start.child_out, start.child_err};
  if (!::UpdateProcThreadAttribute(start.attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr, nullptr))
    return ::GetLastError();
  return 0;
}

}  // namespace

Process::Process(const ProcessSetup& setup) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  if (setup.arguments.empty()) throw ProcessError("cannot start a program: no program given");
  p.program = setup.arguments.front();
  p.on_error_output = setup.on_error_output;
  const std::string context = "cannot start " + p.program;
  if (is_batch_file(p.program)) throw ProcessError(context + ": batch files are not run");

  std::wstring application, command_line, folder;
  try {
    application = windows::to_wide(p.program);
    command_line = windows::to_wide(quote_windows_command_line(setup.arguments));
    if (!setup.working_folder.empty()) folder = windows::to_wide(setup.working_folder);
  } catch (const std::exception& e) {
    throw ProcessError(context + ": " + e.what());
  }
  if (command_line.size() >= 32767) throw ProcessError(context + ": command line too long");

  StartHandles start;
  auto fail = [&](const std::string& text, DWORD code) {
    start.close();
    close_handle(p.in_write);
    close_handle(p.out_read);
    close_handle(p.err_read);
    return process_error(text, code);
  };
  DWORD error = make_pipes(start, setup.input.has_value(), p.in_write, p.out_read, p.err_read);
  if (error == 0) error = make_job(start);
  if (error == 0) error = make_handle_list(start);
  if (error != 0) throw fail(context, error);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = start.child_in;
  startup.StartupInfo.hStdOutput = start.child_out;
  startup.StartupInfo.hStdError = start.child_err;
  startup.lpAttributeList = start.attributes;
  PROCESS_INFORMATION info{};
  // Started suspended so that it is in its job before it can start anything itself.
  DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &info)) {
    error = ::GetLastError();
    if (error == ERROR_DIRECTORY && !folder.empty())
      throw fail(context + " in folder " + setup.working_folder, error);
    throw fail(context, error);
  }
  if (!::AssignProcessToJobObject(start.job, info.hProcess)) {
    error = ::GetLastError();
    ::TerminateProcess(info.hProcess, 1);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    throw fail(context, error);
  }
  register_job(start.job);
  p.job = std::exchange(start.job, nullptr);
  p.process = info.hProcess;
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);

  // The child holds its own ends now; ours would keep the pipes from ever ending.
  start.close();

  if (p.in_write != nullptr) {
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
  for (std::thread* thread : {&p.input_thread, &p.out_thread, &p.err_thread})
    if (thread->joinable()) thread->join();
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

ExitStatus Process::wait() {
  Impl& p = *impl_;
  if (p.reaped) return p.status;
  {
    std::unique_lock lock(p.mutex);
    p.serve(lock, [&] {
      p.out.clear();
      return p.out_ended && p.err_ended;
    });
  }
  ::WaitForSingleObject(p.process, INFINITE);
  DWORD code = 0;
  bool known = ::GetExitCodeProcess(p.process, &code);
  DWORD error = ::GetLastError();
  for (std::thread* thread : {&p.input_thread, &p.out_thread, &p.err_thread})
    if (thread->joinable()) thread->join();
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

void install_signal_handling() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void end_for_lost_output() { end_now(ERROR_BROKEN_PIPE); }

}  // namespace mirelune
