// The output writer: every line it writes is one line, whatever text from outside holds.
#include "core/output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_environment.h"

namespace mirelune {
namespace {

TEST(OneLineTest, BreaksAndControlsBecomeEscapes) {
  static const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"Download error: a\n{\"success\": true}", "Download error: a\\n{\"success\": true}"},
      {"50%\r{x", "50%\\r{x"},
      {"\x1b[2Kred", "\\u001b[2Kred"},
      {"a\xe2\x80\xa8{b\xe2\x80\xa9", "a\\u2028{b\\u2029"},
      {"nel\xc2\x85{", "nel\\u0085{"},
      {"c1\xc2\x9f", "c1\\u009f"},
      {"del\x7f", "del\\u007f"},
      {"\x01\x1f\x0b\x0c", "\\u0001\\u001f\\u000b\\u000c"},
      // Unchanged: tabs, letters of any script, other punctuation and bytes that are not
      // UTF-8.
      {"a\tb", "a\tb"},
      {"caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xac \xc2\xa0 \xe2\x80\x94",
       "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xac \xc2\xa0 \xe2\x80\x94"},
      {"C:\\new\\ \\u2028", "C:\\new\\ \\u2028"},
      {"\xff\xc2 \xe2\x80", "\xff\xc2 \xe2\x80"},
      {"{\"success\": false, \"error\": \"\\u2028\"}",
       "{\"success\": false, \"error\": \"\\u2028\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, one_line(c.text)) << c.text;
  EXPECT_EQ("nul\\u0000x", one_line(std::string_view("nul\0x", 5)));
}

TEST(StreamOutputTest, WritesEachTextAsOneLine) {
  std::vector<std::string> writes;
  std::string warnings;
  StreamOutput out(
      [&writes](std::string_view bytes) {
        writes.emplace_back(bytes);
        return true;
      },
      platform::line_end(), [&warnings](std::string_view line) { warnings += line; });
  out.line("Download failed: x\n{\"success\": true}\r");
  out.warning("Warning: not checked (a\nb.mp4)");
  out.line("{\"success\": false}");
  out.lines({"usage: prog", "", "a\nb"});
  std::string end = platform::line_end();
  // One write per line keeps it whole for the reader; lines written at once are one write.
  EXPECT_EQ((std::vector<std::string>{"Download failed: x\\n{\"success\": true}\\r" + end,
                                      "{\"success\": false}" + end,
                                      "usage: prog" + end + end + "a\\nb" + end}),
            writes);
  // A warning is one line of its own, on its own stream.
  EXPECT_EQ("Warning: not checked (a\\nb.mp4)" + end, warnings);
}

TEST(StreamOutputTest, ALineThatCannotBeWrittenIsReported) {
  int failures = 0;
  bool writable = false;  // as a closed stream
  StreamOutput out([&writable](std::string_view) { return writable; }, platform::line_end(),
                   [](std::string_view) {}, [&failures] { ++failures; });
  out.line("Downloading with quality: best, format: mp4");
  EXPECT_EQ(1, failures);
  out.line("{\"success\": true}");
  EXPECT_EQ(2, failures);
  // Lines written at once fail once, as one write.
  out.lines({"usage: prog", "", "options:"});
  EXPECT_EQ(3, failures);
  writable = true;
  out.line("a line");
  out.lines({"a", "b"});
  EXPECT_EQ(3, failures);
}

}  // namespace
}  // namespace mirelune
