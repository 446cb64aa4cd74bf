// Helpers of the Windows-only tests: the error stream redirected, UTF-8 file access.
#pragma once

#include <windows.h>

#include <string>

#include "platform/native_files.h"
#include "platform/windows_text.h"

namespace mirelune::testing_support {

/// Sends our error stream (the handle that children's error output is passed on to) to
/// the file at `path`, made anew, or to the null device, for the scope.
class RedirectedErrorStream {
 public:
  explicit RedirectedErrorStream(const std::string& path = "NUL")
      : saved_(::GetStdHandle(STD_ERROR_HANDLE)),
        file_(::CreateFileW(platform::to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_ALWAYS, 0, nullptr)) {
    ::SetStdHandle(STD_ERROR_HANDLE, file_);
  }
  ~RedirectedErrorStream() {
    ::SetStdHandle(STD_ERROR_HANDLE, saved_);
    ::CloseHandle(file_);
  }
  RedirectedErrorStream(const RedirectedErrorStream&) = delete;
  RedirectedErrorStream& operator=(const RedirectedErrorStream&) = delete;

 private:
  HANDLE saved_;
  HANDLE file_;
};

inline void write_file(const std::string& path, const std::string& content) {
  HANDLE file = ::CreateFileW(platform::to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(file);
}

inline std::string read_file(const std::string& path) {
  HANDLE file = ::CreateFileW(platform::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string content;
  char buffer[1 << 16];
  DWORD n = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
  ::CloseHandle(file);
  return content;
}

inline bool exists(const std::string& path) {
  return ::GetFileAttributesW(platform::to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace mirelune::testing_support
