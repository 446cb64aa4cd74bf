// What the media check reads in a probe and in FFmpeg's read of a whole file: the playing
// time the file states, how far its video and audio packets went (FFmpeg's listing of
// them), what its error lines say, and the verdict that makes of them.

#include "extractor/media_probe.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

TEST(MediaProbeTest, TheStatedTimeRunsFromTheFirstStreamsStart) {
  static const struct {
    const char* row;
    StatedTime stated;
    std::optional<double> span;
  } cases[] = {
      {"the file's duration", {10.02, 0.0, {{0.0, std::nullopt}}, false}, 10.02},
      // Containers count from 0: an mkv whose time stamps start at 10 s states 40 s.
      {"time stamps from 10 s",
       {40.0, 9.977, {{10.0, std::nullopt}, {9.977, std::nullopt}}, false},
       30.023},
      {"each stream's own", {40.0, 9.976, {{10.0, 30.0}, {9.976, 30.02322}}, false}, 30.024},
      // A timecode or subtitle track is no stream of these: the file's longer duration is not.
      {"video and audio only", {12.0, 0.0, {{0.0, 10.0}, {0.0, 10.02}}, false}, 10.02},
      {"a stream that states none", {10.5, 0.0, {{0.0, 10.0}, {0.0, std::nullopt}}, false}, 10.5},
      {"an encoder delay", {10.03102, 0.025057, {{0.025057, 10.0}}, false}, 10.0},
      {"no start", {10.0, std::nullopt, {}, false}, 10.0},
      {"a subtitle that starts first", {40.0, 0.0, {{10.0, std::nullopt}}, false}, 30.0},
      {"no stream's start", {40.0, 9.9, {{std::nullopt, std::nullopt}}, false}, 30.1},
      {"none stated", {std::nullopt, 0.0, {{0.0, std::nullopt}}, false}, std::nullopt},
      {"estimated from the bit rate", {16.28, 0.0, {{0.0, 16.28}}, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<double> span = stated_span(c.stated);
    ASSERT_EQ(c.span.has_value(), span.has_value()) << c.row;
    if (span) {
      EXPECT_NEAR(*c.span, *span, 1e-9) << c.row;
    }
  }
}

TEST(MediaProbeTest, TheListingGivesThePacketsSpanAndACutLastPacket) {
  static const struct {
    const char* row;
    const char* listing;
    std::optional<double> span;
    bool cut;
  } cases[] = {
      {"none", "#tb 0: 1/12800\n#media_type 0: video\n", std::nullopt, false},
      {"two streams",
       "#tb 0: 1/1000\n#tb 1: 1/44100\n0, 0, 0, 40, 100, 0x1\n1, -1024, -1024, 1024, 6, 0x2, "
       "F=0x5, S=1, 10\n1, 0, 0, 1024, 6, 0x3\n0, 40, 40, 40, 100, 0x4\n1, 441000, 441000, 1024, "
       "6, 0x5\n",
       (441000.0 + 2048) / 44100, false},
      // Shifted time stamps: the span is what counts.
      {"from 10 s", "#tb 0: 1/1\n0, 10, 10, 1, 5, 0x0\n0, 39, 39, 1, 5, 0x0\n", 30.0, false},
      {"the last packet cut",
       "#tb 0: 1/1000\n0, 0, 0, 500, 5, 0x0\n0, 500, 500, 500, 3, 0x0, F=0x3\n", 1.0, true},
      {"a corrupt packet in the middle",
       "#tb 0: 1/1000\n0, 0, 0, 500, 5, 0x0, F=0x2\n0, 500, 500, 500, 3, 0x0\n", 1.0, false},
      {"a stream's last cut, another's not",
       "#tb 0: 1/1\n#tb 1: 1/1\n0, 0, 0, 1, 5, 0x0, F=0x3\n1, 0, 0, 1, 5, 0x0\n", 1.0, true},
      // A subtitle counts for the end alone: it may end after the video, or start late.
      {"a subtitle that ends later",
       "#tb 0: 1/1\n#media_type 0: video\n#tb 1: 1/1\n#media_type 1: subtitle\n"
       "0, 2, 2, 1, 5, 0x0\n1, 9, 9, 5, 5, 0x0\n0, 9, 9, 1, 5, 0x0\n",
       12.0, false},
      {"subtitles alone", "#tb 0: 1/1\n#media_type 0: subtitle\n0, 0, 0, 1, 5, 0x0\n", std::nullopt,
       false},
      {"Windows line ends", "#tb 0: 1/2\r\n0, 0, 0, 4, 5, 0x0\r\n", 2.0, false},
      {"no time base", "0, 0, 0, 4, 5, 0x0\n", std::nullopt, false},
      {"not a packet", "#tb 0: 1/2\n0, x, y, 4, 5, 0x0\n0, 1, 1\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    PacketListing listing;
    std::string text = c.listing;
    for (size_t begin = 0; begin < text.size();) {
      size_t end = text.find('\n', begin);
      std::string line = text.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      listing.add_line(line);
      begin = end + 1;
    }
    std::optional<double> span = listing.span();
    ASSERT_EQ(c.span.has_value(), span.has_value()) << c.row;
    if (span) {
      EXPECT_NEAR(*c.span, *span, 1e-9) << c.row;
    }
    EXPECT_EQ(c.cut, listing.last_packet_cut()) << c.row;
  }
}

TEST(MediaProbeTest, OnlyTheWordsOfBytesThatEndEarlyCount) {
  const std::string input = "file:/d/x.mp4";
  static const struct {
    const char* line;
    ReadLine kind;
  } cases[] = {
      {"[matroska,webm @ 0x1] File ended prematurely", ReadLine::ended_early},
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] stream 1, offset 0x1a89e: partial file",
       ReadLine::ended_early},
      {"Truncating packet of size 23 to 20", ReadLine::ended_early},
      {"[matroska,webm @ 0000000000cb3700] Read error", ReadLine::ended_early},  // FFmpeg 4.1
      {"file:/d/x.mp4: Invalid data found when processing input", ReadLine::ended_early},
      {"[in#0/matroska,webm @ 0x1] Error during demuxing: Invalid data found when processing input",
       ReadLine::ended_early},
      {"file:/d/x.mp4: Permission denied", ReadLine::refused},
      {"[in#0 @ 0x1] Error opening input: Permission denied", ReadLine::refused},
      {"file:Z:\\d\\x.mp4: No such file or directory", ReadLine::refused},  // Wine's words
      // The content's own: the file reads on to its end.
      {"[null @ 0x1] Application provided invalid, non monotonically increasing dts to muxer in "
       "stream 1: 4017 >= 4017",
       ReadLine::other},
      {"[h264 @ 0x1] Invalid NAL unit size (644 > 326).", ReadLine::other},
      {"[NULL @ 0x1] missing picture in access unit with size 330", ReadLine::other},
      {"[mpegts @ 0x1] Packet corrupt (stream = 0, dts = 900000).", ReadLine::other},
      {"file:/d/x.mp4.part: something else", ReadLine::other},
      {"", ReadLine::other},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind, read_line_kind(c.line, input)) << c.line;
}

TEST(MediaProbeTest, AReadIsCutOnlyWhereItsBytesEndEarly) {
  static const struct {
    const char* row;
    MediaRead read;
    std::optional<double> stated;
    ReadVerdict verdict;
  } cases[] = {
      {"all read", {false, 0, false, false, 10.03, false}, 10.02, ReadVerdict::whole},
      {"an mp3's encoder delay",
       {false, 0, false, false, 10.006, false},
       10.031,
       ReadVerdict::whole},
      {"a second short of a short file",
       {false, 0, false, false, 9.0, false},
       10.0,
       ReadVerdict::whole},
      {"more than a second short", {false, 0, false, false, 8.9, false}, 10.0, ReadVerdict::cut},
      {"1 % short of an hour", {false, 0, false, false, 3564.0, false}, 3600.0, ReadVerdict::whole},
      {"more than 1 % short of an hour",
       {false, 0, false, false, 3563.9, false},
       3600.0,
       ReadVerdict::cut},
      {"half of a cut mkv", {false, 0, false, false, 4.69, false}, 10.02, ReadVerdict::cut},
      {"longer than stated", {false, 0, false, false, 31.0, false}, 30.0, ReadVerdict::whole},
      {"the end said early", {false, 0, true, false, 10.0, false}, 10.0, ReadVerdict::cut},
      {"the last packet cut", {false, 0, false, false, 10.0, true}, 10.0, ReadVerdict::cut},
      {"nothing read", {false, 0, false, false, std::nullopt, false}, 10.0, ReadVerdict::cut},
      {"no stated time", {false, 0, false, false, 3.0, false}, std::nullopt, ReadVerdict::whole},
      {"no stated time, cut", {false, 0, true, false, 3.0, false}, std::nullopt, ReadVerdict::cut},
      // No verdict: nothing is known of the file.
      {"ended by a signal", {true, 9, false, false, 4.0, false}, 10.0, ReadVerdict::unfinished},
      {"ended by a signal, a line said",
       {true, 9, true, false, 4.0, false},
       10.0,
       ReadVerdict::unfinished},
      {"refused", {false, 1, false, true, std::nullopt, false}, 10.0, ReadVerdict::refused},
      {"a failure of its own",
       {false, 1, false, false, std::nullopt, false},
       10.0,
       ReadVerdict::unfinished},
  };
  for (const auto& c : cases) EXPECT_EQ(c.verdict, judge_read(c.read, c.stated)) << c.row;
}

}  // namespace
}  // namespace mirelune
