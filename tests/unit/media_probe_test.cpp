// What the media check reads in the probe's listing of a whole file: the playing time the
// file states, how far its video and audio packets went, what its error lines say, and the
// verdict that makes of them.

#include "extractor/media_probe.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

// Follows a media file's check from the probe's text to the verdict. ProbeListing takes in the
// lines of the output and of the error stream, and gives the span of the packets, whether the last
// one was cut, and the times the file states. stated_span turns those times into one length,
// read_line_kind sorts a single error line, and judge_read weighs what was read against the stated
// length. Each step is tested apart on values written by hand, with times in seconds, and a
// failing check prints its row's name or line.
TEST(MediaProbeTest, TheStatedTimeRunsFromTheFirstStreamsStart) {
  static const struct {
    const char* row;
    // In order: the file's duration, the file's start, the start and duration of each video or
    // audio stream, and whether the duration is only an estimate.
    StatedTime stated;
    // The latest end less the earliest start. When the streams state their own durations, 10.0 +
    // 30.0 = 40.0 ends later than 9.976 + 30.02322 = 39.99922, so the span is 40.0 - 9.976 =
    // 30.024. When a stream states none, the file's duration serves as the end, as in 40.0 - 9.977
    // = 30.023. The file's own start counts only where no stream has one. An empty span means that
    // there is no length to hold the packets against.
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
    // This must stop the test on a mismatch: the expected value is dereferenced below whenever a
    // span was returned.
    ASSERT_EQ(c.span.has_value(), span.has_value()) << c.row;
    if (span) {
      // Differences such as 40.0 - 9.977 are not exact in binary, hence the small tolerance.
      EXPECT_NEAR(*c.span, *span, 1e-9) << c.row;
    }
  }
}

// Stream lines stand before the packets in some rows and after them in others. A packet's index
// may therefore be read before it is known whether its stream counts, and the result must not
// depend on that order.
TEST(MediaProbeTest, TheListingGivesThePacketsSpanAndACutLastPacket) {
  // The flag for an attached picture tells a real video stream from a cover, which is listed as
  // video too but must not lengthen the span.
  const std::string video = "stream|index=0|codec_type=video|disposition:attached_pic=0\n";
  const std::string audio = "stream|index=1|codec_type=audio|disposition:attached_pic=0\n";
  static const struct {
    const char* row;
    std::string listing;  // the probe's standard output
    // These lines are fed in after the whole listing, so a packet said to be corrupt is matched
    // with one already read.
    std::string errors;   // its error stream
    // The latest packet end less the earliest start of a video or audio packet. For "two streams",
    // the audio ends at 10.0 + 0.02322 and starts at -0.02322, which gives 10.04644. In "a
    // subtitle that ends later", the subtitle ends at 9 + 5 = 14 and the video starts at 2, which
    // gives 12. A duration of N/A adds nothing: 39.0 - 10.0 = 29.0.
    std::optional<double> span;
    // True only when the corrupt packet is the last of its stream, by its own flag or by an error
    // line with the same stream and dts. Both numbers must match: in "another stream's corrupt
    // packet", dts 7 is the last of stream 0, but the line names stream 1, which goes on to dts 8.
    // A dts of N/A is matched by NOPTS.
    bool cut;
  } cases[] = {
      {"none", video, "", std::nullopt, false},
      {"two streams",
       "packet|stream_index=0|pts_time=0.000000|dts=0|dts_time=0.000000|duration_time=0.040000|"
       "flags=K__\n"
       "packet|stream_index=1|pts_time=-0.023220|dts=-1024|dts_time=-0.023220|duration_time=0."
       "023220|flags=KD_|side_data|\n\n"
       "packet|stream_index=0|pts_time=9.960000|dts=249|dts_time=9.960000|duration_time=0.040000|"
       "flags=___\n"
       "packet|stream_index=1|pts_time=10.000000|dts=441000|dts_time=10.000000|duration_time=0."
       "023220|flags=K__\n" +
           video + audio,
       "", 10.04644, false},
      // Shifted time stamps: the span is what counts. No pts: the dts serves.
      {"from 10 s",
       "packet|stream_index=0|pts_time=10.0|dts=10|duration_time=1.0|flags=K_\n"
       "packet|stream_index=0|pts_time=N/A|dts_time=39.0|dts=39|duration_time=N/A|flags=__\n" +
           video,
       "", 29.0, false},
      // 7.1 flags a corrupt packet; 5.1 lists "K_" and the demuxer says it.
      {"the last packet flagged cut",
       video + "packet|stream_index=0|pts_time=0|dts=0|duration_time=0.5|flags=K__\n"
               "packet|stream_index=0|pts_time=0.5|dts=500|duration_time=0.5|flags=__C\n",
       "", 1.0, true},
      {"the last packet said corrupt",
       video + "packet|stream_index=0|pts_time=0|dts=0|duration_time=0.5|flags=K_\n"
               "packet|stream_index=0|pts_time=0.5|dts=500|duration_time=0.5|flags=__\n",
       "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] Packet corrupt (stream = 0, dts = 500).\n", 1.0, true},
      {"a corrupt packet in the middle",
       video + "packet|stream_index=0|pts_time=0|dts=0|duration_time=0.5|flags=K_C\n"
               "packet|stream_index=0|pts_time=0.5|dts=500|duration_time=0.5|flags=__\n"
               "packet|stream_index=0|pts_time=1.0|dts=1000|duration_time=0.5|flags=__\n",
       "[mpegts @ 0x1] Packet corrupt (stream = 0, dts = 0).\n"
       "[mpegts @ 0x1] Packet corrupt (stream = 0, dts = 500).\n",
       1.5, false},
      {"another stream's corrupt packet",
       video + audio +
           "packet|stream_index=0|pts_time=0|dts=7|duration_time=1|flags=K_\n"
           "packet|stream_index=1|pts_time=0|dts=7|duration_time=1|flags=K_\n"
           "packet|stream_index=1|pts_time=1|dts=8|duration_time=1|flags=K_\n",
       "[mp4 @ 0x1] Packet corrupt (stream = 1, dts = 7).\n", 2.0, false},
      {"an unknown time stamp said corrupt",
       video + "packet|stream_index=0|pts_time=0|dts=N/A|duration_time=1|flags=K_\n",
       "[avi @ 0x1] Packet corrupt (stream = 0, dts = NOPTS).\n", 1.0, true},
      // A subtitle counts for the end alone: it may end after the video, or start late.
      // Attached pictures, timecode and data streams do not count.
      {"a subtitle that ends later",
       video + "stream|index=1|codec_type=subtitle\n"
               "packet|stream_index=0|pts_time=2|dts=2|duration_time=1|flags=K_\n"
               "packet|stream_index=1|pts_time=9|dts=9|duration_time=5|flags=K_\n"
               "packet|stream_index=0|pts_time=9|dts=9|duration_time=1|flags=__\n",
       "", 12.0, false},
      {"subtitles alone",
       "stream|index=0|codec_type=subtitle\n"
       "packet|stream_index=0|pts_time=0|dts=0|duration_time=1|flags=K_\n",
       "", std::nullopt, false},
      {"a cover, a timecode, a data stream",
       video + "stream|index=1|codec_type=video|disposition:attached_pic=1\n"
               "stream|index=2|codec_type=data\n"
               "packet|stream_index=1|pts_time=0|dts=0|duration_time=40|flags=K_C\n"
               "packet|stream_index=2|pts_time=0|dts=0|duration_time=40|flags=K_C\n"
               "packet|stream_index=0|pts_time=1|dts=1|duration_time=1|flags=K_\n",
       "", 1.0, false},
      {"Windows line ends",
       video + "packet|stream_index=0|pts_time=0|dts=0|duration_time=2|flags=K_\r\n", "", 2.0,
       false},
      {"a packet of no stream stated",
       video + "packet|stream_index=3|pts_time=0|dts=0|duration_time=2|flags=K_\n", "",
       std::nullopt, false},
      {"not a packet",
       video + "packet|stream_index=x|pts_time=1|duration_time=1\n"
               "packet|stream_index=0|pts_time=y|duration_time=1\n"
               "packet|stream_index=0.5|pts_time=1|duration_time=1\n"
               "packet\n",
       "[x @ 0x1] Packet corrupt (stream = z, dts = 1).\n[x @ 0x1] Packet corrupt (stream = 0",
       std::nullopt, false},
  };
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    // Text after the last line end still counts as a line, as the broken-off error line in "not a
    // packet" needs. find then returns npos, min brings it down to the size, and the next begin
    // lies past the end, which stops the loop. Blank lines are passed on, so the listing has to
    // put up with them.
    for (size_t begin = 0; begin < text.size();) {
      size_t end = std::min(text.find('\n', begin), text.size());
      std::string line = text.substr(begin, end - begin);
      // Only one carriage return is dropped, the one that belongs to a Windows line end. Left in
      // place it would become part of the last field.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      begin = end + 1;
    }
    return lines;
  };
  for (const auto& c : cases) {
    ProbeListing listing;
    for (const std::string& line : lines_of(c.listing)) listing.add_line(line);
    for (const std::string& line : lines_of(c.errors)) listing.add_error_line(line);
    std::optional<double> span = listing.span();
    // Stop here on a mismatch, since the expected value is dereferenced next. An empty span says
    // that no packet counted, which is not the same as a span of 0.
    ASSERT_EQ(c.span.has_value(), span.has_value()) << c.row;
    if (span) {
      EXPECT_NEAR(*c.span, *span, 1e-9) << c.row;
    }
    EXPECT_EQ(c.cut, listing.last_packet_cut()) << c.row;
  }
}

TEST(MediaProbeTest, TheListingGivesTheStreamsAndTheStatedTime) {
  ProbeListing listing;
  // Four streams, of which two count for the stated times. The subtitle and the cover start at 0,
  // so taking them in would move the earliest start from 9.976 to 0 and make the file seem about
  // ten seconds longer.
  for (const char* line :
       {"stream|index=0|codec_type=video|start_time=10.000000|duration=30.000000|"
        "disposition:attached_pic=0",
        "stream|index=1|codec_type=subtitle|start_time=0.000000|duration=N/A",
        "stream|index=2|codec_type=audio|start_time=9.976000|duration=N/A|"
        "disposition:attached_pic=0",
        "stream|index=3|codec_type=video|start_time=0.0|duration=0.04|"
        "disposition:attached_pic=1",
        "format|nb_streams=4|start_time=0.000000|duration=40.000000"})
    listing.add_line(line);
  // The number of streams includes the subtitle and the cover, unlike the list of times below.
  EXPECT_EQ(4, listing.streams());
  EXPECT_TRUE(listing.has_video_or_audio());
  StatedTime stated = listing.stated();
  EXPECT_EQ(std::optional<double>(40.0), stated.duration);
  EXPECT_EQ(std::optional<double>(0.0), stated.start);
  using Times = std::vector<std::pair<std::optional<double>, std::optional<double>>>;
  // The streams keep the order of the listing, and a duration of N/A becomes an empty value
  // instead of 0.
  EXPECT_EQ((Times{{10.0, 30.0}, {9.976, std::nullopt}}), stated.streams);
  EXPECT_FALSE(stated.estimated);
  // The warning arrives on the error stream, apart from the duration it concerns. It leads
  // stated_span to give no length, as its last row above shows, so a guess from the bit rate
  // cannot make a whole file look cut.
  listing.add_error_line("[mp3 @ 0x1] Estimating duration from bitrate, this may be inaccurate");
  // Asked anew, because `stated` was taken before the warning came in.
  EXPECT_TRUE(listing.stated().estimated);

  ProbeListing none;
  // Values that are no finite number count as not stated. "inf" matters most: many number parsers
  // accept it, and against an endless duration any read would fall short.
  none.add_line("format|nb_streams=x|start_time=N/A|duration=inf");
  EXPECT_EQ(0, none.streams());
  EXPECT_FALSE(none.has_video_or_audio());
  EXPECT_EQ(std::nullopt, none.stated().duration);
  EXPECT_EQ(std::nullopt, none.stated().start);
}

// Words about bytes that run out speak for a cut file, and words about access say that it could
// not be read at all. Complaints about the content must stay `other`, since a file with such flaws
// can still be read to its end, and taking them for a cut would condemn it.
TEST(MediaProbeTest, OnlyTheWordsOfBytesThatEndEarlyCount) {
  // The input as it is named in error lines. The row with "x.mp4.part" begins with the same
  // characters but names another file, and its message is none of the known ones.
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

// The order of the rules shows where signs conflict. An end by a signal outweighs a line about an
// early end, because the reading itself was broken off. A failing exit code with no telling line
// gives `unfinished`, while the same empty span after a normal exit gives `cut`.
TEST(MediaProbeTest, AReadIsCutOnlyWhereItsBytesEndEarly) {
  static const struct {
    const char* row;
    // In order: whether a signal ended the program, the signal or exit code, whether a line said
    // that the bytes end early, whether a line said that access was refused, the packets' span,
    // and whether the last packet was cut.
    MediaRead read;
    // Without a stated length a short span proves nothing, so 3.0 seconds pass as read to the end.
    // A line about an early end still makes the file cut.
    std::optional<double> stated;
    // The allowance is one second for the 10-second file and 1 % for the hour, with the limit
    // itself allowed. 9.0 of 10.0 passes and 8.9 does not. 1 % of 3600 is 36, so 3564.0 passes and
    // 3563.9 does not. Packets that run past the stated length, 31.0 against 30.0, are no sign of
    // a cut.
    ReadVerdict verdict;
  } cases[] = {
      {"all read", {false, 0, false, false, 10.03, false}, 10.02, ReadVerdict::read_to_end},
      {"an mp3's encoder delay",
       {false, 0, false, false, 10.006, false},
       10.031,
       ReadVerdict::read_to_end},
      {"a second short of a short file",
       {false, 0, false, false, 9.0, false},
       10.0,
       ReadVerdict::read_to_end},
      {"more than a second short", {false, 0, false, false, 8.9, false}, 10.0, ReadVerdict::cut},
      {"1 % short of an hour",
       {false, 0, false, false, 3564.0, false},
       3600.0,
       ReadVerdict::read_to_end},
      {"more than 1 % short of an hour",
       {false, 0, false, false, 3563.9, false},
       3600.0,
       ReadVerdict::cut},
      {"half of a cut mkv", {false, 0, false, false, 4.69, false}, 10.02, ReadVerdict::cut},
      {"longer than stated", {false, 0, false, false, 31.0, false}, 30.0, ReadVerdict::read_to_end},
      {"the end said early", {false, 0, true, false, 10.0, false}, 10.0, ReadVerdict::cut},
      {"the last packet cut", {false, 0, false, false, 10.0, true}, 10.0, ReadVerdict::cut},
      {"nothing read", {false, 0, false, false, std::nullopt, false}, 10.0, ReadVerdict::cut},
      {"no stated time",
       {false, 0, false, false, 3.0, false},
       std::nullopt,
       ReadVerdict::read_to_end},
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
