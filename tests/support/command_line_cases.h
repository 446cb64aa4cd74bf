// Argument lists and the Windows command line each must become, shared by the quoting test
// (all platforms) and the round trip through the system's own parser (Windows).
#pragma once

#include <string>
#include <vector>

namespace mirelune::testing_support {

// One case: the first argument is the program, and the name tells which quoting rule the case
// exercises.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  // The exact text wanted. The program is quoted in every case, other arguments only when empty or
  // holding a blank, tab, line end or quote. Backslashes are doubled only before a quote, which
  // takes one more itself: one backslash and a quote become three and the quote, two become five.
  // Those before a closing quote are doubled as well, or they would escape it.
  std::string expected;
};

inline const std::vector<CommandLineCase>& command_line_cases() {
  // Built on the first call and kept until the program ends, so the returned reference and the
  // name pointers stay valid for the tests using them.
  static const std::vector<CommandLineCase> cases = {
      {"plain",
       {"C:\\yt\\yt-dlp.exe", "-J", "--", "https://x/watch?v=1&t=2"},
       R"("C:\yt\yt-dlp.exe" -J -- https://x/watch?v=1&t=2)"},
      {"program with blanks",
       {"C:\\Program Files\\yt-dlp.exe", "a"},
       R"("C:\Program Files\yt-dlp.exe" a)"},
      {"empty arguments", {"p.exe", "", "x", ""}, R"("p.exe" "" x "")"},
      {"blank and tab", {"p.exe", "a b", "c\td"}, "\"p.exe\" \"a b\" \"c\td\""},
      {"line ends", {"p.exe", "a\nb", "c\r\nd"}, "\"p.exe\" \"a\nb\" \"c\r\nd\""},
      {"quotes", {"p.exe", "say \"hi\"", "\"", "a\"b"}, R"("p.exe" "say \"hi\"" "\"" "a\"b")"},
      {"backslashes not before a quote",
       {"p.exe", "C:\\a\\b", "\\\\server\\share", "C:\\dir\\"},
       R"("p.exe" C:\a\b \\server\share C:\dir\)"},
      {"backslashes before a quote",
       {"p.exe", "a\\\"b", "a\\\\\"b", "\\\""},
       R"("p.exe" "a\\\"b" "a\\\\\"b" "\\\"")"},
      {"backslashes before the closing quote",
       {"p.exe", "C:\\my dir\\", "a b\\\\"},
       R"("p.exe" "C:\my dir\\" "a b\\\\")"},
      {"shell characters stay plain",
       {"p.exe", "%PATH%", "a&b|c>d", "^!x", "-o", "%(title)s.%(ext)s"},
       R"("p.exe" %PATH% a&b|c>d ^!x -o %(title)s.%(ext)s)"},
      {"option-like address",
       {"p.exe", "--", "-x", "--exec=del /q C:\\"},
       R"("p.exe" -- -x "--exec=del /q C:\\")"},
      {"non-ASCII",
       {"C:\\Vidéos\\yt-dlp.exe", "Grüße aus 東京", "naïve"},
       "\"C:\\Vidéos\\yt-dlp.exe\" \"Grüße aus 東京\" naïve"},
  };
  return cases;
}

}  // namespace mirelune::testing_support
