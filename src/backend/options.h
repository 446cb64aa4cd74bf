// The command line: five long options with one value each, abbreviations, help, and
// usage errors in the manner of Python's argparse. Nothing here throws but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirelune {

/// The values of the options, each the text given (the last one given wins).
struct Options {
  std::string command;
  std::optional<std::string> url;  ///< absent when --url was not given
  std::string quality = "best";
  /// The output format: the container of the file, or "mp3" (download_video's
  /// output_format); never yt-dlp's "format" expression.
  std::string format = "mp4";
  std::optional<std::string> path;  ///< absent when --path was not given
};

struct ParsedCommandLine {
  enum class Kind { kOptions, kHelp, kUsageError };
  Kind kind = Kind::kOptions;
  Options options;    ///< meaningful for kOptions
  std::string error;  ///< for kUsageError: the problem, e.g. "unrecognized arguments: x"
};

/// Parses `arguments` (without the program name). A long option may be shortened to a
/// unique prefix and takes its value as "--opt=value" or as the next argument; the last
/// value given wins. A next argument that begins with '-' is an option, not a value,
/// unless it reads as a negative number or holds a blank. "--" ends the options; there
/// are no positional arguments, so anything from it on is unrecognized. -h or --help (or
/// a prefix of it) asks for help even when --command is missing. A bad command line is no
/// failure of the call: it gives kUsageError with the problem.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

/// The name the program was invoked under: the file name of `argv0`.
std::string program_name(const std::string& argv0);

/// "usage: PROG [-h] --command COMMAND [--url URL] ...", one line.
std::string usage_synopsis(const std::string& program);

/// The help text as lines: synopsis, description and the option list.
std::vector<std::string> help_lines(const std::string& program);

}  // namespace mirelune
