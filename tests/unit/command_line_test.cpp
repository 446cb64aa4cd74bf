/*
 * Holds the quoting to the exact text each shared case expects, and to std::invalid_argument for
 * lists that no command line can express.
 */
#include "platform/command_line.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/command_line_cases.h"

namespace mirelune {
namespace {

TEST(QuoteWindowsCommandLine, QuotesEachArgumentForTheRuntimeParser) {
  for (const auto& c : testing_support::command_line_cases()) {
    EXPECT_EQ(c.expected, platform::quote_windows_command_line(c.arguments)) << c.name;
  }
}

TEST(QuoteWindowsCommandLine, RefusesWhatNoCommandLineCanCarry) {
  EXPECT_THROW(platform::quote_windows_command_line({}), std::invalid_argument);
  EXPECT_THROW(platform::quote_windows_command_line({"C:\\a\"b.exe", "x"}), std::invalid_argument);
  // The length of 3 keeps the NUL inside the string; without it the argument would be just "a".
  EXPECT_THROW(platform::quote_windows_command_line({"p.exe", std::string("a\0b", 3)}),
               std::invalid_argument);
}

}  // namespace
}  // namespace mirelune
