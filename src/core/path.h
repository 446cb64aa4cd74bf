// Path text, without touching a file system: the file name of a path, its folder, and a
// name joined to a folder, for the separators of a given style. Nothing here throws but
// std::bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

/// `name` as the style's file system compares names: POSIX compares bytes, Windows names
/// without letter case (ordinal_upper_case() of core/upper_case.h). Two names are one file's
/// when their keys are equal.
std::string file_name_key(PathStyle style, std::string_view name);

/// The names that Windows reads as a device wherever they stand in a path: the six below
/// (the console's input and output among them), and "COM" or "LPT" with one of the digits
/// after it ("COM1", "LPT¹").
inline constexpr std::string_view kWindowsDeviceNames[] = {"CON", "PRN",    "AUX",
                                                           "NUL", "CONIN$", "CONOUT$"};
inline constexpr std::string_view kWindowsNumberedDevices[] = {"COM", "LPT"};
inline constexpr std::string_view kWindowsDeviceDigits[] = {"0", "1", "2", "3", "4", "5", "6",
                                                            "7", "8", "9", "¹", "²", "³"};

/// True when Windows reads `name` (one component of a path) as a device: a device name in any
/// letter case, alone or with spaces after it, before an extension or a colon ("nul",
/// "CON .txt", "Com1.tar.gz", "AUX:").
bool is_windows_device_name(std::string_view name);

/// True when the folder Windows would make for `name`, one component of a path, is one
/// that Windows programs do not handle, or none, or one whose name yt-dlp rewrites: `name`
/// (not "." or "..") ends in a space or a period where the system keeps them (`ending_dropped`
/// false: a component with a separator after it, "a \b" or "dl.\", or any component of a
/// "\\?\" path), or holds only spaces and periods where the system drops them
/// (`ending_dropped` true: the last component of a path it reads, where "dl " and "dl." name
/// the folder "dl", as Explorer and cmd make it); or what the system keeps of it ends in a
/// character that Python's regular expressions take for white space (is_python_space_code():
/// "dl\u3000", "dl\u00a0 "), which yt-dlp replaces by "#" in every component of the path it
/// writes to, so that its files would go to another folder.
bool is_refused_windows_folder_name(std::string_view name, bool ending_dropped);

/// Python's os.path.splitext on a name without folder, as yt-dlp splits names: the last
/// dot that follows some other character than a dot starts the extension ("T.mp4" gives
/// "T" and ".mp4"; ".mp4" and "T" have none).
std::pair<std::string, std::string> split_extension(const std::string& name);

/// yt-dlp's prepend_extension: `name` with "." and `extension` put before its own
/// extension ("T.mp4" and "temp" give "T.temp.mp4"), or after the whole name when it has
/// none (split_extension).
std::string prepend_extension(const std::string& name, const std::string& extension);

}  // namespace mirelune
