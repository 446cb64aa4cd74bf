// Text, paths, the environment and errors at the Windows API: UTF-8 inside the program, UTF-16 at
// the system's interface. Used by the *_windows.cpp files only.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mirelune::platform {

/// `text` (UTF-8) as UTF-16. Throws std::runtime_error for text that is not valid UTF-8.
std::wstring to_wide(std::string_view text);

/// `text` (UTF-16) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

/// `path` as the system's file calls take it past the old limit of 260 units (248 for a
/// folder to be made): a path of 248 units or more made absolute, with the prefix "\\?\"
/// ("\\?\UNC\" for a share), which lifts the limit; other paths as they are.
std::wstring system_path(const std::wstring& path);

/// The environment variable `name`, or "" when it is not set.
std::wstring environment_variable(const wchar_t* name);

/// True for a separator of a Windows path: '\\' or '/'.
bool is_separator(wchar_t c);

/// Length of the part of `path` that names a root and is never created: "C:\", "C:", "\",
/// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\.\device\".
size_t root_length(const std::wstring& path);

/// The system's description of error `code` (a GetLastError() value), without the final
/// period and line end, e.g. "Access is denied".
std::string error_text(unsigned long code);

/// "CONTEXT: DESCRIPTION" for error `code`.
std::runtime_error error(const std::string& context, unsigned long code);

}  // namespace mirelune::platform
