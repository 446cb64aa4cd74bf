// UTF-8 and UTF-16 texts, roots and long paths, and the environment at the Windows
// interface.
#include "platform/windows_text.h"

#include <windows.h>

#include <cwchar>

#include "core/utf8.h"

namespace mirelune::platform {

// Converted here rather than by MultiByteToWideChar, so that what counts as UTF-8 is the
// same as everywhere else in the program.
std::wstring to_wide(std::string_view text) {
  std::wstring wide;
  // Enough for any input: a sequence of one to three UTF-8 bytes gives one unit, one of four bytes
  // gives two.
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded decoded = utf8::decode(text.substr(i));
    if (!decoded.valid) throw std::runtime_error("invalid UTF-8 text: " + std::string(text));
    char32_t code = decoded.code;
    if (code > 0xFFFF) {
      // Beyond U+FFFF a code point takes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
      // upper ten bits (0x3D) give 0xD83D and lower ten (0x200) give 0xDE00.
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
    i += decoded.length;
  }
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = static_cast<char16_t>(text[i]);
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // The low half is consumed only together with its high half; after a lone high surrogate the
    // next unit is still converted by itself.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      char32_t low = static_cast<char16_t>(text[++i]);
      utf8::append(narrow, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      utf8::append(narrow, utf8::kReplacement);
    } else {
      utf8::append(narrow, unit);
    }
  }
  return narrow;
}

std::wstring system_path(const std::wstring& path) {
  constexpr size_t kShortLimit = 248;
  // The lower folder limit serves for files too, since the caller's purpose is not known here.
  // Paths already prefixed must not get a second prefix.
  if (path.size() < kShortLimit || path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0)
    return path;
  // The prefix turns off the system's reading of the path: "/", "." and ".." must be gone.
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  // The first call's count includes the terminating null, the second's does not, so a result that
  // fits is below full.size(). A larger one means the full path grew between the calls, and the
  // path is returned as given.
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  // A share's own two backslashes give way to the prefix: "\\server\share\a" becomes
  // "\\?\UNC\server\share\a".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast; it must be
  // released with LocalFree. Inserts such as %1 stay as text, as no arguments are passed for them.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return to_utf8(text);
}

std::runtime_error error(const std::string& context, unsigned long code) {
  return std::runtime_error(context + ": " + error_text(code));
}

std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    // Returns the length without the null when the value fits, else the size needed with it. The
    // loop asks again because the value may have grown in between.
    DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminating null here
  }
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t root_length(const std::wstring& path) {
  size_t n = path.size();
  // Index just past the separator that ends the component at i, or n when the path ends first, so
  // calls can be nested on short paths.
  auto skip_component = [&](size_t i) {
    while (i < n && !is_separator(path[i])) ++i;
    return i < n ? i + 1 : n;
  };
  // Returns i itself when no drive stands there; from 0, "C:\x" gives 3 and "C:x" gives 2.
  auto drive_at = [&](size_t i) {
    if (i + 1 < n && path[i + 1] == L':' && iswalpha(path[i])) {
      return i + 2 < n && is_separator(path[i + 2]) ? i + 3 : i + 2;
    }
    return i;
  };
  if (n >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (n >= 4 && (path[2] == L'?' || path[2] == L'.') && is_separator(path[3])) {
      size_t rest = 4;
      if (n >= rest + 4 && _wcsnicmp(path.c_str() + rest, L"UNC", 3) == 0 &&
          is_separator(path[rest + 3]))
        return skip_component(skip_component(rest + 4));
      size_t drive = drive_at(rest);
      return drive != rest ? drive : skip_component(rest);
    }
    // Server, then share: in "\\server\share\dir" the first call goes from 2 to 9, the second to
    // 15.
    return skip_component(skip_component(2));
  }
  size_t drive = drive_at(0);
  if (drive != 0) return drive;
  return n >= 1 && is_separator(path[0]) ? 1 : 0;
}

}  // namespace mirelune::platform
