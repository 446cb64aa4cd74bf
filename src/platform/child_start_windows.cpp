// Windows child start: the three streams' pipes, the job object, the list of the handles
// the child inherits, and CreateProcessW with the child suspended until it is in its job.
#include "platform/child_start_windows.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "platform/command_line.h"
#include "platform/running_children.h"
#include "platform/windows_text.h"

namespace mirelune::platform {
namespace {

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

// Creates the child suspended with the handles of `start`, so that it is in its job
// before it can start anything itself. Returns the system's error code, 0 on success.
DWORD create_suspended(const std::wstring& application, std::wstring& command_line,
                       const std::wstring& folder, const StartHandles& start,
                       PROCESS_INFORMATION& info) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = start.child_in;
  startup.StartupInfo.hStdOutput = start.child_out;
  startup.StartupInfo.hStdError = start.child_err;
  startup.lpAttributeList = start.attributes;
  DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &info))
    return ::GetLastError();
  return 0;
}

}  // namespace

ProcessError process_error(const std::string& context, DWORD code) {
  return ProcessError(context + ": " + error_text(code));
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

StartedChild start_child(const ProcessSetup& setup) {
  const std::string& program = setup.arguments.front();
  const std::string context = "cannot start " + program;
  if (is_batch_file(program)) throw ProcessError(context + ": batch files are not run");

  std::wstring application, command_line, folder;
  try {
    application = to_wide(program);
    command_line = to_wide(quote_windows_command_line(setup.arguments));
    if (!setup.current_folder.empty()) folder = to_wide(setup.current_folder);
  } catch (const std::exception& e) {
    throw ProcessError(context + ": " + e.what());
  }
  if (command_line.size() >= 32767) throw ProcessError(context + ": command line too long");

  StartedChild child;
  StartHandles start;
  auto fail = [&](const std::string& text, DWORD code) {
    start.close();
    close_handle(child.in_write);
    close_handle(child.out_read);
    close_handle(child.err_read);
    return process_error(text, code);
  };
  DWORD error = make_pipes(start, setup.input.has_value() || setup.input_later, child.in_write,
                           child.out_read, child.err_read);
  if (error == 0) error = make_job(start);
  if (error == 0) error = make_handle_list(start);
  if (error != 0) throw fail(context, error);

  PROCESS_INFORMATION info{};
  error = create_suspended(application, command_line, folder, start, info);
  if (error != 0) {
    if (error == ERROR_DIRECTORY && !folder.empty())
      throw fail(context + " in folder " + setup.current_folder, error);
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
  register_running_child(reinterpret_cast<RunningChild>(start.job));
  child.job = std::exchange(start.job, nullptr);
  child.process = info.hProcess;
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);

  // The child holds its own ends now; ours would keep the pipes from ever ending.
  start.close();
  return child;
}

}  // namespace mirelune::platform
