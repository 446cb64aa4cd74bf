// Windows command-line quoting: an argument vector as one command line, and back.
#include "platform/command_line.h"

#include <stdexcept>

namespace mirelune::platform {
namespace {

void append_quoted(std::string& line, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: there each one is doubled and
    // the quote itself escaped.
    if (c == '"')
      line.append(backslashes * 2 + 1, '\\');
    else
      line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string quote_windows_command_line(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw std::invalid_argument("no program to run");
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos)
      throw std::invalid_argument("an argument holds a null character");
  }
  const std::string& program = arguments.front();
  if (program.find('"') != std::string::npos)
    throw std::invalid_argument("the program's path holds a quote: " + program);
  std::string line = "\"" + program + "\"";
  for (size_t i = 1; i < arguments.size(); ++i) {
    line += ' ';
    append_quoted(line, arguments[i]);
  }
  return line;
}

}  // namespace mirelune::platform
