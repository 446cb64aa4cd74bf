// Path text in a POSIX or Windows style.
#include "core/path.h"

#include "core/text.h"
#include "core/upper_case.h"
#include "core/utf8.h"

namespace mirelune {

// Splitting and joining below both rest on this test, so in the POSIX style a '\\' stays an
// ordinary character of a name: "a\b" is one component there and two in the Windows style.
bool is_path_separator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

char path_separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

std::string file_name_of(PathStyle style, std::string_view path) {
  // Scans back from the end, so a path that ends in a separator gives "".
  size_t start = path.size();
  while (start > 0 && !is_path_separator(style, path[start - 1])) --start;
  return std::string(path.substr(start));
}

std::string folder_of(PathStyle style, std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (!is_path_separator(style, path[i - 1])) continue;
    // `i` counts the separator in: "/a" stops at i == 1 and "C:\a" at i == 3, and both keep it.
    // Cut to "C:", the latter would mean the drive's current folder instead of its root. "a/b"
    // stops at i == 2 and gives "a".
    bool root = i == 1 || (style == PathStyle::windows && i == 3 && path[1] == ':');
    return std::string(path.substr(0, root ? i : i - 1));
  }
  return "";
}

std::string join_path(PathStyle style, const std::string& folder, const std::string& name) {
  std::string joined = folder;
  if (!joined.empty() && !is_path_separator(style, joined.back()))
    joined.push_back(path_separator(style));
  return joined + name;
}

std::string file_name_key(PathStyle style, std::string_view name) {
  return style == PathStyle::windows ? ordinal_upper_case(name) : std::string(name);
}

bool is_windows_device_name(std::string_view name) {
  // The system reads the name up to its first dot or colon, without the spaces at its end.
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
  std::string_view stem_upper = upper;
  for (std::string_view device : kWindowsDeviceNames)
    if (stem_upper == device) return true;
  for (std::string_view device : kWindowsNumberedDevices) {
    if (stem_upper.substr(0, device.size()) != device) continue;
    // The whole rest is compared, so "COM10" leaves "10" and is no device. The superscript digits
    // take more than one byte in UTF-8, which a test of a single char would miss.
    for (std::string_view digit : kWindowsDeviceDigits)
      if (stem_upper.substr(device.size()) == digit) return true;
  }
  return false;
}

bool is_refused_windows_folder_name(std::string_view name, bool ending_dropped) {
  if (name.empty() || name == "." || name == "..") return false;
  // Windows drops only the ASCII spaces and periods; yt-dlp's sanitize_path then rewrites a
  // last character that its pattern "[\s.]$" matches.
  if (ending_dropped) {
    size_t kept = name.find_last_not_of(" .");
    // Nothing but spaces and periods, as in "...": no name is left to make a folder of.
    if (kept == std::string_view::npos) return true;
    name = name.substr(0, kept + 1);
  }
  char32_t last = 0;
  // Decoded from the front, since the last character may span several bytes: "dl" with U+3000
  // after it ends in 0x3000, not in its last byte. An ill-formed ending gives U+FFFD, which is not
  // refused.
  for (size_t at = 0; at < name.size();) {
    utf8::Decoded decoded = utf8::decode(name.substr(at));
    last = decoded.code;
    at += decoded.length;
  }
  return last == '.' || is_python_space_code(last);
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  // The second test finds names whose last dot has only dots before it: in "..mp4" the dot is at 1
  // and the first other character at 2, so there is no extension.
  if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string prepend_extension(const std::string& name, const std::string& extension) {
  auto [root, own] = split_extension(name);
  return root + "." + extension + own;
}

}  // namespace mirelune
