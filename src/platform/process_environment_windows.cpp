// Windows side of the process environment: the arguments from the UTF-16 command line,
// standard streams in binary mode and the console's code page, the home and executable
// folders.
#include "platform/process_environment.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/windows_text.h"

namespace mirelune::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(to_utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

namespace {

// The console's output code page before the run; 0 while it is untouched.
std::atomic<UINT> console_code_page_before{0};

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

void prepare_standard_streams() {
  // Text mode would turn our "\r\n" into "\r\r\n". A stream that was not given to us
  // has no valid number; writing it fails, which ends the run for standard output.
  const struct {
    std::FILE* stream;
    DWORD handle;
  } streams[] = {{stdout, STD_OUTPUT_HANDLE}, {stderr, STD_ERROR_HANDLE}};
  for (const auto& s : streams) {
    HANDLE handle = ::GetStdHandle(s.handle);
    int fd = _fileno(s.stream);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && fd >= 0) _setmode(fd, _O_BINARY);
  }
  // A console reads what is written in its output code page (437, say): UTF-8 shows only
  // in UTF-8's. The page is the console's, shared with whoever started us: it goes back.
  if (is_console(::GetStdHandle(STD_OUTPUT_HANDLE)) ||
      is_console(::GetStdHandle(STD_ERROR_HANDLE))) {
    UINT before = ::GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
      console_code_page_before = before;
      std::atexit(restore_standard_streams);
    }
  }
}

void restore_standard_streams() {
  UINT before = console_code_page_before.exchange(0);
  if (before != 0) ::SetConsoleOutputCP(before);
}

const char* line_end() { return "\r\n"; }

std::string home_folder() {
  wchar_t* profile = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile))) {
    std::string home = to_utf8(profile);
    ::CoTaskMemFree(profile);
    if (!home.empty()) return home;
  } else {
    ::CoTaskMemFree(profile);
  }
  std::wstring profile_variable = environment_variable(L"USERPROFILE");
  if (!profile_variable.empty()) return to_utf8(profile_variable);
  throw std::runtime_error("cannot determine the home folder");
}

std::string executable_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw error("cannot find the executable", ::GetLastError());
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);  // truncated
  }
  size_t slash = buffer.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return ".";
  // The root keeps its separator: "C:\".
  if (slash < root_length(buffer)) return to_utf8(buffer.substr(0, slash + 1));
  return to_utf8(buffer.substr(0, slash));
}

}  // namespace mirelune::platform
