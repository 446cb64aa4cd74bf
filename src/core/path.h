// Path text, without touching a file system: the file name of a path, its folder, and a
// name joined to a folder, for the separators of a given style.
#pragma once

#include <string>
#include <string_view>

namespace mirelune {

/// How a file system writes paths: POSIX separates by '/', Windows by '\\' and '/'.
enum class PathStyle { posix, windows };

/// True for '/' and, in the Windows style, '\\' as well.
bool is_path_separator(PathStyle style, char c);

/// The separator the style writes: '/', or '\\' for Windows.
char path_separator(PathStyle style);

/// The last component of `path`: what follows its last separator, or all of it.
std::string file_name_of(PathStyle style, std::string_view path);

/// The folder of `path`: all before its last separator. A root ("/", or "C:\\" in the
/// Windows style) keeps its separator; "" when `path` has no separator.
std::string folder_of(PathStyle style, std::string_view path);

/// `folder` joined with `name` by the style's separator; none is added when `folder` is
/// empty or already ends with a separator.
std::string join_path(PathStyle style, const std::string& folder, const std::string& name);

}  // namespace mirelune
