// The download planner: plan choice, the height plan's passes and pairing, its printed
// lines and its failures, on a scripted extractor.
#include <stdexcept>

#include <gtest/gtest.h>

#include "downloader/download_planner.h"
#include "support/downloader_fixture.h"
#include "support/failure.h"

namespace mirelune {
namespace {

using testing_support::answering;
using testing_support::DownloaderTest;
using testing_support::entry;
using testing_support::failing_open;
using testing_support::failing_query;
using testing_support::failure_of;
using testing_support::FakeExtractorFactory;
using testing_support::metadata_with;
using testing_support::worked_formats;

// The expected records are compared whole, so the plan first passes through without_ffmpeg(). A
// test that needs only the format, or that checks options left untouched, reads the values
// directly.
Record planned(const OptionSet& options) { return testing_support::without_ffmpeg(options.values); }

// The plan's query by an extractor of its own: the factory starts no session.
class PlannerTest : public DownloaderTest {
 protected:
  // The base class sets up first, since no_sessions is set on the factory it provides. The planner
  // still asks for a session, so "start_download_session URL" stays in the call log, and then
  // opens an extractor of its own.
  void SetUp() override {
    DownloaderTest::SetUp();
    factory.no_sessions = true;
  }

  /// Plans with `formats` as the query's answer; returns the entries written.
  Record plan(const std::string& quality, const std::string& output_format,
              std::vector<Record> formats) {
    // One script is queued for the one query a plan makes. The options start empty, so whatever
    // the returned record holds comes from the planner.
    FakeExtractorFactory::Script script;
    script.info = metadata_with(std::move(formats));
    factory.scripts.push_back(script);
    return planned(downloader.plan_download("URL", quality, output_format, OptionSet()).options);
  }
};

// An exact height wins over a taller stream: mp4 at 720 takes B3 and not the 1080p B1. With no
// exact match a taller stream will do, as webm at 480 takes the 720p B2. The container is a
// preference and not a condition: avi matches no entry, yet B1 is chosen. Nothing reaches 2160, so
// that row gets the fallback expression.
TEST_F(PlannerTest, WorkedExample) {
  struct {
    const char* output_format;
    const char* quality;
    const char* format;
    // The complete printed output in order. The first line holds the height text, so "1280x720" is
    // printed as 720, and C1 has no audio line because it is used alone.
    std::vector<std::string> lines;
  } cases[] = {
      {"mp4",
       "1280x720",
       "B3+A1",
       {"Looking for video with height: 720, format: mp4", "Selected format: B3 - 720p mp4",
        "Adding audio format: A1"}},
      {"mkv",
       "720",
       "B2+A1",
       {"Looking for video with height: 720, format: mkv", "Selected format: B2 - 720p webm",
        "Adding audio format: A1"}},
      {"webm",
       "480",
       "B2+A1",
       {"Looking for video with height: 480, format: webm", "Selected format: B2 - 720p webm",
        "Adding audio format: A1"}},
      {"avi",
       "480",
       "B1+A1",
       {"Looking for video with height: 480, format: avi", "Selected format: B1 - 1080p mp4",
        "Adding audio format: A1"}},
      {"mp4",
       "360",
       "C1",
       {"Looking for video with height: 360, format: mp4", "Selected format: C1 - 360p mp4"}},
      {"mp4",
       "2160",
       "best[height<=2160][ext=mp4]/best[height<=2160]/best",
       {"Looking for video with height: 2160, format: mp4",
        "No suitable format found, using fallback"}},
      {"webm",
       "0",
       "B2+A1",
       {"Looking for video with height: 0, format: webm", "Selected format: B2 - 720p webm",
        "Adding audio format: A1"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.output_format) + ", " + row.quality);
    // The logs belong to the fixture and grow across rows, while the checks below compare them
    // whole, so each row has to start with empty ones.
    factory.opened.clear();
    factory.calls.clear();
    out.lines.clear();
    Record values = plan(row.quality, row.output_format, worked_formats());
    EXPECT_EQ(row.format, values["format"]);
    EXPECT_EQ(row.lines, out.lines);
    // The query runs with "quiet" and nothing else: none of the download's own options may reach
    // it.
    Record expected_query = {{"quiet", true}};
    ASSERT_EQ(1u, factory.opened.size());
    EXPECT_EQ(expected_query, factory.opened[0].values);
    // The extractor is closed once the metadata is read, before the plan is returned.
    EXPECT_EQ((std::vector<std::string>{"start_download_session URL", "open", "extract_info URL",
                                        "close"}),
              factory.calls);
    std::string output_format = row.output_format;
    // A format with no conversion step must leave the key out altogether; an empty list would fail
    // here.
    if (output_format == "avi") {
      EXPECT_FALSE(values.contains("postprocessors"));
    } else {
      // The converter's key is spelled "preferedformat", with one r, as yt-dlp reads it, while the
      // audio extractor's keys have "preferred". Correcting the spelling would make the option go
      // unread.
      Record step = {{"key", "FFmpegVideoConvertor"}, {"preferedformat", output_format}};
      EXPECT_EQ(Record::array({step}), values["postprocessors"]);
    }
  }
}

// These plans are fixed by the two texts alone. For mp3 the quality is ignored, even when empty;
// otherwise "best" and "worst" select a ready expression. The output format is matched by exact
// case: "MP3" is planned as an ordinary video format and, like avi, gets no postprocessor.
TEST_F(PlannerTest, PlansWithoutQuery) {
  Record mp3 = Record::parse(R"({"format": "bestaudio/best",
      "postprocessors": [{"key": "FFmpegExtractAudio", "preferredcodec": "mp3", "preferredquality": "192"}],
      "postprocessor_args": {"FFmpegExtractAudio": ["-acodec", "libmp3lame", "-ab", "192k",
          "-ar", "44100", "-ac", "2", "-f", "mp3"]}})");
  struct {
    const char* output_format;
    const char* quality;
    Record expected;
  } cases[] = {
      {"mp3", "best", mp3},
      {"mp3", "720p", mp3},
      {"mp3", "", mp3},
      {"mp4", "best", Record::parse(R"({"format": "bestvideo[height<=4320]+bestaudio/best",
          "postprocessors": [{"key": "FFmpegVideoConvertor", "preferedformat": "mp4"}]})")},
      {"webm", "best", Record::parse(R"({"format": "bestvideo[height<=4320]+bestaudio/best",
          "postprocessors": [{"key": "FFmpegVideoConvertor", "preferedformat": "webm"}]})")},
      {"mkv", "worst", Record::parse(R"({"format": "worst[ext=mkv]/worst",
          "postprocessors": [{"key": "FFmpegVideoConvertor", "preferedformat": "mkv"}]})")},
      {"MP3", "best", Record::parse(R"({"format": "bestvideo[height<=4320]+bestaudio/best"})")},
      {"avi", "best", Record::parse(R"({"format": "bestvideo[height<=4320]+bestaudio/best"})")},
      {"avi", "worst", Record::parse(R"({"format": "worst[ext=avi]/worst"})")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.output_format) + ", " + row.quality);
    OptionSet options;
    // A format already in the options must be replaced by the plan's own, so the row starts with
    // one that no expected record contains.
    options.values["format"] = "bestvideo+bestaudio/best";
    options = downloader.plan_download("URL", row.quality, row.output_format, options).options;
    EXPECT_EQ(row.expected, planned(options));
    // The logs are not cleared between rows because no row may add to them: no extractor is opened
    // and nothing is printed.
    EXPECT_TRUE(factory.opened.empty());
    EXPECT_TRUE(out.lines.empty());
  }
}

// The height is the text between the first "x" and the next one or the end, so "1280x720x60" gives
// 720 and "1920x" gives nothing. Text without a small "x" comes back whole, which is why
// "1920X1080" is not split. No digits are checked at this stage.
TEST_F(PlannerTest, HeightTextOfQuality) {
  struct {
    const char* quality;
    const char* height;
  } cases[] = {
      {"1920x1080", "1080"}, {"1080", "1080"}, {"x1080", "1080"},          {"1280x720x60", "720"},
      {"1920x", ""},         {"x", ""},        {"1920X1080", "1920X1080"}, {"Best", "Best"},
  };
  for (const auto& row : cases) EXPECT_EQ(row.height, height_text_of(row.quality)) << row.quality;
}

// White space around the number, a plus sign and leading zeros are accepted. A number too large
// for any integer type still compares by its sign: the positive one is above both heights and
// finds nothing, the negative one is below both and finds the first entry. So -5 gives B1, the
// first in the list, and not the lower B3.
TEST_F(PlannerTest, HeightTextReadAsWholeNumber) {
  std::vector<Record> formats = {
      entry({{"format_id", "B1"}, {"ext", "mp4"}, {"acodec", "aac"}, {"height", 1080}}),
      entry({{"format_id", "B3"}, {"ext", "mp4"}, {"acodec", "aac"}, {"height", 720}}),
  };
  const char* fallback = "fallback";
  struct {
    const char* height;
    const char* chosen;
  } cases[] = {
      {"720", "B3"},
      {" 720\t", "B3"},
      {"+720", "B3"},
      {"0720", "B3"},
      {"-5", "B1"},
      {"1000", "B1"},
      {"99999999999999999999", fallback},
      {"-99999999999999999999", "B1"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.height);
    // The result is a pointer, so the list is a named local that outlives the checks on it.
    Record list(formats);
    const Record* chosen = choose_format(&list, row.height, "mp4");
    // This compares pointers and not text: a row expects no choice only by naming the variable
    // fallback, and an equal literal written in the row need not match.
    if (row.chosen == fallback) {
      EXPECT_EQ(nullptr, chosen);
    } else {
      ASSERT_NE(nullptr, chosen);
      EXPECT_EQ(row.chosen, (*chosen)["format_id"]);
    }
  }
}

// With no exact match for 1080, the first stream in list order that is tall enough wins. S is too
// low, T at 2160 comes next and is taken, and N at 1440 is never preferred for being nearer.
TEST_F(PlannerTest, NearerStreamLaterInListLosesToTallerEarlierOne) {
  std::vector<Record> formats = {
      entry({{"format_id", "S"}, {"ext", "mp4"}, {"height", 720}}),
      entry({{"format_id", "T"}, {"ext", "mp4"}, {"height", 2160}}),
      entry({{"format_id", "N"}, {"ext", "mp4"}, {"height", 1440}}),
  };
  EXPECT_EQ("T", plan("1080", "mp4", formats)["format"]);
}

// Audio is added only when the chosen entry has acodec "none"; a missing acodec counts as carrying
// sound. Only the first audio-only entry is considered: if its id is missing or empty, the video
// stays silent even though a usable entry follows.
TEST_F(PlannerTest, AudioPairing) {
  Record video_only =
      entry({{"format_id", "V"}, {"ext", "mp4"}, {"acodec", "none"}, {"height", 720}});
  Record audio = entry({{"format_id", "A"}, {"vcodec", "none"}, {"acodec", "aac"}});
  Record audio_without_id = entry({{"vcodec", "none"}, {"acodec", "aac"}});
  Record audio_null_codec = entry({{"format_id", "AN"}, {"vcodec", "none"}, {"acodec", nullptr}});
  Record no_codecs = entry({{"format_id", "X"}, {"ext", "mp4"}});
  const char* kSilent = "Warning: No audio format found, video will be silent";
  struct {
    const char* name;
    std::vector<Record> formats;
    // A record and not a string, because a chosen entry without an id gives a null format when
    // used alone. Paired, the missing id is written as the text None, giving "None+A".
    Record format;
    std::vector<std::string> lines;
  } cases[] = {
      {"no audio-only entry", {video_only}, "V", {"Selected format: V - 720p mp4", kSilent}},
      {"first audio-only entry without id",
       {video_only, audio_without_id, audio},
       "V",
       {"Selected format: V - 720p mp4", kSilent}},
      {"first audio-only entry with empty id",
       {video_only, entry({{"format_id", ""}, {"vcodec", "none"}}), audio},
       "V",
       {"Selected format: V - 720p mp4", kSilent}},
      {"null acodec counts as audio",
       {no_codecs, video_only, audio_null_codec},
       "V+AN",
       {"Selected format: V - 720p mp4", "Adding audio format: AN"}},
      {"chosen without acodec carries audio",
       {audio, entry({{"format_id", "W"}, {"ext", "mp4"}, {"height", 720}})},
       "W",
       {"Selected format: W - 720p mp4"}},
      {"chosen without format_id, paired",
       {entry({{"ext", "mp4"}, {"acodec", "none"}, {"height", 720}}), audio},
       "None+A",
       {"Selected format: None - 720p mp4", "Adding audio format: A"}},
      {"chosen without format_id, with audio",
       {entry({{"ext", nullptr}, {"height", 720}})},
       nullptr,
       {"Selected format: None - 720p None"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    Record values = plan("720", "mp4", row.formats);
    EXPECT_EQ(row.format, values["format"]);
    std::vector<std::string> lines = {"Looking for video with height: 720, format: mp4"};
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    EXPECT_EQ(lines, out.lines);
  }
}

// Neither entry is a candidate: one has the right height but no video, the other has height 0.
// With nothing to compare, the height text is never read as a number, so "720p" and "Best" go into
// the fallback as they are instead of failing.
TEST_F(PlannerTest, NoCandidateFallsBackWithHeightTextUnchanged) {
  Record audio =
      entry({{"format_id", "A"}, {"vcodec", "none"}, {"acodec", "aac"}, {"height", 720}});
  Record no_height = entry({{"format_id", "Z"}, {"ext", "mp4"}, {"height", 0}});
  struct {
    const char* name;
    const char* quality;
    std::optional<std::vector<Record>> formats;  // nothing: no "formats" key
    const char* format;
  } cases[] = {
      {"no formats key", "720", std::nullopt, "best[height<=720][ext=mp4]/best[height<=720]/best"},
      {"empty list", "720", std::vector<Record>{},
       "best[height<=720][ext=mp4]/best[height<=720]/best"},
      {"no candidate", "720p", std::vector<Record>{audio, no_height},
       "best[height<=720p][ext=mp4]/best[height<=720p]/best"},
      {"quality Best", "Best", std::vector<Record>{},
       "best[height<=Best][ext=mp4]/best[height<=Best]/best"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    FakeExtractorFactory::Script script;
    // Without a list the script's info keeps its default, which has no "formats" key. That means
    // the fallback, whereas a null "formats" is an error in the test below.
    if (row.formats) script.info = metadata_with(*row.formats);
    factory.scripts.push_back(script);
    OptionSet options = downloader.plan_download("URL", row.quality, "mp4", OptionSet()).options;
    EXPECT_EQ(row.format, options.values["format"]);
    // The count must hold before the second line is indexed.
    ASSERT_EQ(2u, out.lines.size());
    EXPECT_EQ("No suitable format found, using fallback", out.lines[1]);
  }
}

// A bad height fails only after the query, once there are candidates to compare, so the extractor
// has been opened and must be closed. Such a height also leaves no session request in the log,
// unlike "720". When opening itself fails there is nothing to close.
TEST_F(PlannerTest, FailuresLeaveNothingWrittenAndCloseTheExtractor) {
  struct {
    const char* name;
    const char* quality;
    FakeExtractorFactory::Script script;
    // The message quotes the height apart from the quality when the two differ, as in "72p" of
    // 12x72p, so that an empty height can still be seen.
    const char* error;
    std::vector<std::string> calls;
  } cases[] = {
      {"height 720p",
       "720p",
       answering(metadata_with(worked_formats())),
       "quality height is not a whole number: 720p",
       {"open", "extract_info URL", "close"}},
      {"capital X",
       "1920X1080",
       answering(metadata_with(worked_formats())),
       "quality height is not a whole number: 1920X1080",
       {"open", "extract_info URL", "close"}},
      {"empty height",
       "1920x",
       answering(metadata_with(worked_formats())),
       "quality height is not a whole number: \"\" of 1920x",
       {"open", "extract_info URL", "close"}},
      {"height of a frame size",
       "12x72p",
       answering(metadata_with(worked_formats())),
       "quality height is not a whole number: \"72p\" of 12x72p",
       {"open", "extract_info URL", "close"}},
      {"digit separators",
       "1_080",
       answering(metadata_with(worked_formats())),
       "quality height is not a whole number: 1_080",
       {"open", "extract_info URL", "close"}},
      {"formats null",
       "720",
       answering({{"formats", nullptr}}),
       "metadata record has \"formats\" null",
       {"start_download_session URL", "open", "extract_info URL", "close"}},
      {"query fails",
       "720",
       failing_query("ERROR: Unsupported URL"),
       "ERROR: Unsupported URL",
       {"start_download_session URL", "open", "extract_info URL", "close"}},
      {"open fails",
       "720",
       failing_open("cannot open"),
       "cannot open",
       {"start_download_session URL", "open"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    factory.calls.clear();
    out.lines.clear();
    factory.scripts.push_back(row.script);
    OptionSet options;
    options.values["format"] = "base";
    EXPECT_EQ(row.error, failure_of([&] {
                // The result is assigned to the same options that were passed in. A throw skips
                // the assignment, so "base" must survive.
                options = downloader.plan_download("URL", row.quality, "mp4", options).options;
              }));
    EXPECT_EQ(row.calls, factory.calls);
    Record untouched = {{"format", "base"}};
    EXPECT_EQ(untouched, options.values);
    // The search line is printed before the extractor is opened, so it appears even when opening
    // fails, and it is the only line. For "1920x" its height is empty.
    EXPECT_EQ(std::vector<std::string>{"Looking for video with height: " +
                                       height_text_of(row.quality) + ", format: mp4"},
              out.lines);
  }
}

}  // namespace
}  // namespace mirelune
