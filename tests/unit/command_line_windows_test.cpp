// The quoted command lines split back by the system's own parser.
#include "platform/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows_text.h"
#include "support/command_line_cases.h"

namespace mirelune {
namespace {

std::vector<std::string> split_by_system(const std::string& line) {
  int count = 0;
  // The array and its strings come as one block, so the single LocalFree releases everything, once
  // the loop has copied the strings.
  wchar_t** wide = ::CommandLineToArgvW(platform::to_wide(line).c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(platform::to_utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// Compares arguments rather than quoted text, so the quoting is held to what Windows really
// parses.
TEST(QuoteWindowsCommandLine, CommandLineToArgvWGivesBackEveryArgument) {
  for (const auto& c : testing_support::command_line_cases()) {
    EXPECT_EQ(c.arguments, split_by_system(platform::quote_windows_command_line(c.arguments)))
        << c.name;
  }
}

}  // namespace
}  // namespace mirelune
