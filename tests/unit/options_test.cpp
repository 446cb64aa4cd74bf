/*
 * Checks how parse_command_line() turns arguments into options, a help request or a usage error,
 * and the exact usage and help text. describe() flattens each outcome into one string, so
 * expect_parses() can compare every kind of result in the same way. The rules are those of
 * Python's argparse, including shortened option names and the order in which errors are reported.
 */
#include "backend/options.h"

#include <gtest/gtest.h>

namespace mirelune {
namespace {

using Kind = ParsedCommandLine::Kind;

// url and path are quoted when present, so an empty value prints as '' and differs from "absent".
// The options are read only for kOptions, as the other two kinds return early.
std::string describe(const ParsedCommandLine& parsed) {
  switch (parsed.kind) {
    case Kind::kHelp:
      return "help";
    case Kind::kUsageError:
      return "error: " + parsed.error;
    case Kind::kOptions:
      break;
  }
  const Options& o = parsed.options;
  return "command=" + o.command + " url=" + (o.url ? "'" + *o.url + "'" : "absent") +
         " quality=" + o.quality + " format=" + o.format +
         " path=" + (o.path ? "'" + *o.path + "'" : "absent");
}

struct Case {
  std::vector<std::string> args;
  std::string expected;
};

void expect_parses(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string row;
    // Brackets around each argument keep empty ones and those with spaces apart in a failure
    // message.
    for (const std::string& arg : c.args) row += "[" + arg + "]";
    EXPECT_EQ(c.expected, describe(parse_command_line(c.args))) << row;
  }
}

// A shortened name works while it fits one option, and the last of repeated options wins. After a
// space, a value may start with "-" if it is "-" alone, a negative number such as -.5, or holds a
// space; anything else needs the "=" form, as --url=-x. An empty --command still counts as given.
TEST(OptionsTest, Values) {
  expect_parses({
      {{"--command", "info"}, "command=info url=absent quality=best format=mp4 path=absent"},
      {{"--command", "download", "--url", "u", "--quality", "720", "--format", "mp3", "--path",
        "d"},
       "command=download url='u' quality=720 format=mp3 path='d'"},
      {{"--com", "info", "--u", "u", "--q", "worst", "--f", "webm", "--pa", "d"},
       "command=info url='u' quality=worst format=webm path='d'"},
      {{"--command=info", "--url=a=b", "--path="},
       "command=info url='a=b' quality=best format=mp4 path=''"},
      {{"--c=", "--url", ""}, "command= url='' quality=best format=mp4 path=absent"},
      {{"--url", "first", "--command", "a", "--url", "second", "--command", "b"},
       "command=b url='second' quality=best format=mp4 path=absent"},
      {{"--command", "info", "--url=-x"},
       "command=info url='-x' quality=best format=mp4 path=absent"},
      {{"--command", "info", "--url", "-5", "--quality", "-.5", "--format", "-1.25"},
       "command=info url='-5' quality=-.5 format=-1.25 path=absent"},
      {{"--command", "info", "--url", "-x y", "--path", "--p q"},
       "command=info url='-x y' quality=best format=mp4 path='--p q'"},
      {{"--command", "\xc3\xa9", "--url", "-"},
       "command=\xc3\xa9 url='-' quality=best format=mp4 path=absent"},
  });
}

// Parsing stops at the help option, so a later --bogus is not reported, and neither is a stray
// argument before it. In "-hh" the second h is help again, while the x of "-hx" is no option and
// becomes an error.
TEST(OptionsTest, Help) {
  expect_parses({
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"--he"}, "help"},
      {{"--h"}, "help"},
      {{"-hh"}, "help"},
      {{"--command", "info", "--help", "--bogus"}, "help"},
      {{"stray", "--help"}, "help"},
      // Errors met before the help option come first.
      {{"--url", "--help"}, "error: argument --url: expected one argument"},
      {{"-hx"}, "error: argument -h/--help: ignored explicit argument 'x'"},
      {{"--help=yes"}, "error: argument -h/--help: ignored explicit argument 'yes'"},
      {{"-h="}, "error: argument -h/--help: ignored explicit argument ''"},
  });
}

// "-5." is not taken as a number, so it cannot be a value after a space. An unknown option does
// not use up what follows: after -c, the "x" is listed as stray too. A bare "--" ends the options,
// but in "--=x" the name is empty and so is the start of all six long options, which makes it
// ambiguous.
TEST(OptionsTest, UsageErrors) {
  expect_parses({
      {{}, "error: the following arguments are required: --command"},
      {{"--url", "u"}, "error: the following arguments are required: --command"},
      {{"--command"}, "error: argument --command: expected one argument"},
      {{"--command", "info", "--url"}, "error: argument --url: expected one argument"},
      {{"--command", "info", "--url", "-x"}, "error: argument --url: expected one argument"},
      {{"--command", "info", "--url", "-5."}, "error: argument --url: expected one argument"},
      {{"--command", "--url", "u"}, "error: argument --command: expected one argument"},
      {{"--command", "info", "stray"}, "error: unrecognized arguments: stray"},
      {{"--command", "info", "a", "--bogus", "-c", "x"},
       "error: unrecognized arguments: a --bogus -c x"},
      {{"--command", "info", "---url", "u"}, "error: unrecognized arguments: ---url u"},
      {{"--command", "info", ""}, "error: unrecognized arguments: "},
      // A missing --command is reported before stray arguments.
      {{"stray"}, "error: the following arguments are required: --command"},
      // "--" ends the options; with no positional arguments, what follows is stray.
      {{"--command", "info", "--"}, "error: unrecognized arguments: --"},
      {{"--command", "info", "--", "--url", "u"}, "error: unrecognized arguments: -- --url u"},
      {{"--", "--command", "info"}, "error: the following arguments are required: --command"},
      {{"--", "--help"}, "error: the following arguments are required: --command"},
      {{"--url", "--", "x"}, "error: argument --url: expected one argument"},
      {{"--=x"},
       "error: ambiguous option: --=x could match --help, --command, --url, --quality, "
       "--format, --path"},
  });
}

// The usage text stands on a single line in both results: no comma parts its two literals, so they
// join into one entry. The descriptions start at column 21, which is two spaces, the 17 characters
// of "--command COMMAND" and two more.
TEST(OptionsTest, ProgramNameAndTexts) {
  EXPECT_EQ("mirelune-backend", program_name("/opt/bin/mirelune-backend"));
  EXPECT_EQ("run", program_name("run"));
  EXPECT_EQ(
      "usage: prog [-h] --command COMMAND [--url URL] [--quality QUALITY] "
      "[--format FORMAT] [--path PATH]",
      usage_synopsis("prog"));
  std::vector<std::string> expected = {
      "usage: prog [-h] --command COMMAND [--url URL] [--quality QUALITY] [--format FORMAT] "
      "[--path PATH]",
      "",
      "Mirelune Backend",
      "",
      "options:",
      "  -h, --help         show this help message and exit",
      "  --command COMMAND  Command to execute",
      "  --url URL          YouTube URL",
      "  --quality QUALITY  Video quality",
      "  --format FORMAT    Output format",
      "  --path PATH        Download path",
  };
  EXPECT_EQ(expected, help_lines("prog"));
}

}  // namespace
}  // namespace mirelune
