// What the media check reads in FFmpeg's read of a whole file: how far its packets went
// (its progress reports) and whether that, its exit and its error lines make a whole read.

#include "extractor/media_probe.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

// The last out_time line decides, even when it is N/A after a good one. Its value is hours,
// minutes and seconds, so 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5. A bare "12.5" and the
// out_time_ms and out_time_us lines give no time.
TEST(MediaProbeTest, TheReadTimeIsTheLastProgressReports) {
  static const struct {
    const char* printed;
    std::optional<double> read;
  } cases[] = {
      {"", std::nullopt},
      {"frame=0\nout_time=N/A\nprogress=end\n", std::nullopt},
      {"out_time=00:00:04.690000\nprogress=end\n", 4.69},
      {"out_time=00:00:01.000000\nprogress=continue\nout_time=01:02:03.500000\nprogress=end\n",
       3723.5},
      {"out_time=00:00:02.000000\r\nprogress=end\r\n", 2.0},    // Windows line ends
      {"out_time=-00:00:00.023220\nprogress=end\n", -0.02322},  // before the start
      {"out_time=00:00:05.000000\nout_time=N/A\nprogress=end\n", std::nullopt},  // the last
      {"out_time_ms=4690000\nout_time_us=4690000\nprogress=end\n", std::nullopt},
      {"out_time=00:00:x\nprogress=end\n", std::nullopt},
      {"out_time=12.5\nprogress=end\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<double> read = read_time_of(c.printed);
    ASSERT_EQ(c.read.has_value(), read.has_value()) << c.printed;
    // Both may be empty by now, so the values are compared only when there is one.
    if (read) {
      EXPECT_NEAR(*c.read, *read, 1e-9) << c.printed;
    }
  }
}

TEST(MediaProbeTest, AWholeReadExitsWellSaysNothingAndReadsToTheStatedTime) {
  static const struct {
    const char* row;
    bool exited_well;
    const char* errors;
    std::optional<double> read;
    std::optional<double> stated;
    bool whole;
  } cases[] = {
      {"all read", true, "", 10.03, 10.02, true},
      {"an mp3's encoder delay", true, "", 10.006, 10.031, true},
      {"a second short of a short file", true, "", 9.0, 10.0, true},
      {"more than a second short", true, "", 8.9, 10.0, false},
      {"1 % short of an hour", true, "", 3564.0, 3600.0, true},
      {"more than 1 % short of an hour", true, "", 3563.9, 3600.0, false},
      {"half of a cut mkv", true, "", 4.69, 10.02, false},
      {"a failed exit", false, "", 10.0, 10.0, false},
      {"an error line", true, "[matroska,webm @ 0x1] File ended prematurely\n", 10.0, 10.0, false},
      {"a partial file", true, "[mov,mp4 @ 0x1] stream 1, offset 0x25fc1: partial file\r\n", 9.9,
       10.0, false},
      {"blank error lines", true, "\n \r\n", 10.0, 10.0, true},
      {"nothing read", true, "", std::nullopt, 10.0, false},
      {"no stated time", true, "", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.whole, read_whole(c.exited_well, c.errors, c.read, c.stated)) << c.row;
}

}  // namespace
}  // namespace mirelune
