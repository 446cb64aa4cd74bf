// The process environment as the program needs it: its arguments, its standard streams
// and their line end, the user's home folder and the folder of our own executable. Texts
// are UTF-8 everywhere; the platform files convert at the system's interface. Failures are
// std::runtime_error whose text names the context and the system's reason.
#pragma once

#include <string>
#include <vector>

namespace mirelune::platform {

/// The program's arguments as UTF-8 texts, argv[0] first. On Windows they are read
/// from the UTF-16 command line, so that every character arrives.
std::vector<std::string> command_line_arguments(int argc, char** argv);

/// Puts standard output and error in the state the program writes them in: on Windows
/// binary mode, so that a line end is written exactly once as given, and, when either is
/// a console, the console's output code page UTF-8 for the run, so that it shows the UTF-8
/// text as written (a pipe or a file gets the same bytes either way); the old code page
/// comes back at the program's exit or by restore_standard_streams(). On POSIX a standard
/// stream closed at the start gets the null device in its place, so that no file or pipe
/// opened later takes its number; standard output then stays unwritable, so that the
/// first line written fails as it would on the closed stream.
void prepare_standard_streams();

/// Undoes what prepare_standard_streams() changed outside this program (the console's
/// code page), for an end that skips the exit's handlers. Safe on any thread, and again.
void restore_standard_streams();

/// The platform's line end for standard output: "\n", or "\r\n" on Windows.
const char* line_end();

/// The current user's home folder. Throws when the platform cannot name it.
std::string home_folder();

/// The folder that holds the running program's executable file. Throws on failure.
std::string executable_folder();

}  // namespace mirelune::platform
