// The command line of a Windows program, built so that the Microsoft C runtime's parser
// (and CommandLineToArgvW, and Python's) splits it back into exactly the given arguments.
#pragma once

#include <string>
#include <vector>

namespace mirelune::platform {

/// `arguments` (UTF-8, the program's path first) as one command line. The program's path
/// is quoted as a whole, since the parser takes it up to the next quote without escapes;
/// every other argument is quoted only when empty or holding a blank, tab, line end or
/// quote, with backslashes doubled before a quote and before the closing quote. Throws
/// std::invalid_argument when there is no program, the program's path holds a quote, or
/// any argument holds a null character.
std::string quote_windows_command_line(const std::vector<std::string>& arguments);

}  // namespace mirelune::platform
