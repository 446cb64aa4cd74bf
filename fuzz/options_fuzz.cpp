// Fuzzes the command-line parser. The input is the argument list, the arguments
// separated by NUL bytes; the first one also serves as the program's invocation name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mirelune::ParsedCommandLine;
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  ParsedCommandLine parsed = mirelune::parse_command_line(arguments);
  // A refusal always says why.
  if (parsed.kind == ParsedCommandLine::Kind::kUsageError && parsed.error.empty()) __builtin_trap();
  std::string program = mirelune::program_name(arguments.front());
  if (mirelune::usage_synopsis(program).empty()) __builtin_trap();
  return 0;
}
