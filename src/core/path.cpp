// Path text in a POSIX or Windows style.
#include "core/path.h"

namespace mirelune {

bool is_path_separator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

char path_separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

std::string file_name_of(PathStyle style, std::string_view path) {
  size_t start = path.size();
  while (start > 0 && !is_path_separator(style, path[start - 1])) --start;
  return std::string(path.substr(start));
}

std::string folder_of(PathStyle style, std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (!is_path_separator(style, path[i - 1])) continue;
    bool root = i == 1 || (i == 3 && path[1] == ':');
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

}  // namespace mirelune
