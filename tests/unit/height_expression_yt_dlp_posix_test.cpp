// The height expression run through the real yt-dlp's selector, Debian 12's and the current
// one (MIRELUNE_YT_DLP: a yt-dlp program or the folder holding its yt_dlp package, set by
// the build to the one scripts/setup fetched): on lists where it must select exactly the planner's
// "format", and on lists where the two differ, so that the download session must fall back.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/download_planner.h"
#include "downloader/height_expression.h"
#include "platform/process.h"
#include "support/downloader_fixture.h"
#include "support/script_folder.h"

namespace mirelune {
namespace {

using testing_support::entry;
using testing_support::FakeExtractorFactory;
using testing_support::metadata_with;
using testing_support::worked_formats;

const char* kDebianModules = "/usr/lib/python3/dist-packages";

Record video(const char* id, const char* ext, int height) {
  return entry({{"format_id", id},
                {"ext", ext},
                {"vcodec", "h264"},
                {"acodec", "none"},
                {"height", height}});
}

Record audio(const char* id) {
  return entry({{"format_id", id}, {"ext", "m4a"}, {"vcodec", "none"}, {"acodec", "aac"}});
}

struct Case {
  const char* name;
  const char* quality;
  const char* output_format;
  std::vector<Record> formats;
};

// Lists where yt-dlp must select exactly the planner's "format".
std::vector<Case> agreeing_cases() {
  Record muxed = entry(
      {{"format_id", "M"}, {"ext", "mp4"}, {"vcodec", "h264"}, {"acodec", "aac"}, {"height", 720}});
  Record muxed2 = muxed;
  muxed2["format_id"] = "M2";
  return {
      {"worked: pass 1", "1280x720", "mp4", worked_formats()},
      {"worked: pass 2", "720", "mkv", worked_formats()},
      {"worked: pass 3", "480", "webm", worked_formats()},
      {"worked: pass 4", "480", "avi", worked_formats()},
      {"worked: chosen carries audio", "360", "mp4", worked_formats()},
      {"worked: height zero", "0", "webm", worked_formats()},
      {"no audio-only entry: video alone",
       "1280x720",
       "mp4",
       {video("B1", "mp4", 1080), video("B3", "mp4", 720), video("B4", "mp4", 720)}},
      {"chosen carries audio, no audio-only entry", "720", "mp4", {muxed, muxed2}},
      {"height zero passes over a 0-high entry",
       "0",
       "webm",
       {video("Z", "webm", 0), video("V", "webm", 720), audio("A")}},
      {"chosen without codecs carries audio",
       "720",
       "mp4",
       {audio("A"), entry({{"format_id", "W"}, {"ext", "mp4"}, {"height", 720}})}},
      {"taller earlier beats nearer later",
       "1080",
       "mp4",
       {video("S", "mp4", 720), video("T", "mp4", 2160), video("N", "mp4", 1440), audio("A")}},
      {"audio without codec, storyboard passed over",
       "720",
       "webm",
       {entry({{"format_id", "sb"}, {"ext", "mhtml"}, {"vcodec", "none"}, {"acodec", "none"}}),
        entry({{"format_id", "AX"}, {"ext", "m4a"}, {"vcodec", "none"}}), video("V", "mp4", 720)}},
      {"height text with sign and zeros", "x+0720", "mp4", worked_formats()},
      {"negative height", "-5", "webm", worked_formats()},
      {"format text yt-dlp would read as a number",
       "720",
       "1k",
       {video("V", "mp4", 720), video("G", "1k", 720), audio("A")}},
      {"empty format text", "720", "", worked_formats()},
  };
}

// Lists where they differ: `planned` is the planner's "format" (nullopt: it fails),
// `selected` what yt-dlp selects with the expression, on both versions.
struct Difference {
  Case rule;
  std::optional<std::string> planned;
  std::string selected;
};

std::vector<Difference> differing_cases() {
  Record half = entry({{"format_id", "H"},
                       {"ext", "mp4"},
                       {"vcodec", "h264"},
                       {"acodec", "none"},
                       {"height", 720.5}});
  return {
      {{"worked: fallback", "2160", "mp4", worked_formats()},
       "best[height<=2160][ext=mp4]/best[height<=2160]/best",
       "C1"},
      // yt-dlp's default: the last video and the last audio-only entry, C1 keeping its own.
      {{"height text no whole number", "720p", "mp4", worked_formats()}, std::nullopt, "C1"},
      {{"capital X", "1280X720", "mp4", worked_formats()}, std::nullopt, "C1"},
      {{"no whole number, no candidate: fallback", "720p", "mp4", {audio("A")}},
       "best[height<=720p][ext=mp4]/best[height<=720p]/best",
       "A"},
      {{"entry height not whole", "720", "mp4", {half, video("W", "webm", 720), audio("A")}},
       "H+A",
       "W+A"},
  };
}

class HeightExpressionOnYtDlpTest : public testing_support::DownloaderTest {
 protected:
  /// The planner's "format" for `row`'s list, or nullopt when it fails.
  std::optional<std::string> planned(const Case& row, const Record& formats) {
    FakeExtractorFactory::Script script;
    script.info = metadata_with(formats.get<std::vector<Record>>());
    factory.scripts.push_back(script);
    OptionSet options;
    try {
      options = downloader.plan_download("URL", row.quality, row.output_format, options).options;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return options.values["format"].get<std::string>();
  }

  static Record request(const Case& row, bool process) {
    Record formats = Record::array();
    for (const Record& f : row.formats) formats.push_back(f);
    return {{"expression", height_expression(height_text_of(row.quality), row.output_format)},
            {"formats", formats},
            {"process", process}};
  }

  /// Runs every case through the yt-dlp at `source`, each on its list as given and through
  /// yt-dlp's whole processing (which sorts it as a printed record shows it).
  void check(const std::string& source) {
    std::vector<Case> agreeing = agreeing_cases();
    std::vector<Difference> differing = differing_cases();
    Record requests = Record::array();
    for (const Case& row : agreeing) {
      requests.push_back(request(row, false));
      requests.push_back(request(row, true));
    }
    for (const Difference& row : differing) requests.push_back(request(row.rule, false));

    std::string helper =
        (std::filesystem::path(__FILE__).parent_path() / "yt_dlp_select.py").string();
    platform::ProcessSetup setup;
    setup.arguments = {testing_support::ScriptFolder::python_path(), helper, source};
    setup.input = requests.dump();
    platform::Process child(setup);
    std::string answer = child.read_all_stdout();
    platform::ExitStatus status = child.wait();
    ASSERT_TRUE(!status.signaled && status.code == 0) << "yt_dlp_select.py failed: " << answer;
    Record reply = Record::parse(answer);
    RecordProperty("yt_dlp_version", reply["version"].get<std::string>());
    SCOPED_TRACE("yt-dlp " + reply["version"].get<std::string>() + " from " + source);
    const Record& results = reply["results"];
    ASSERT_EQ(requests.size(), results.size());

    size_t next = 0;
    for (const Case& row : agreeing) {
      SCOPED_TRACE(row.name);
      const Record& as_given = results[next++];
      const Record& processed = results[next++];
      ASSERT_FALSE(as_given.contains("error")) << as_given["error"];
      ASSERT_FALSE(processed.contains("error")) << processed["error"];
      std::optional<std::string> format = planned(row, request(row, false)["formats"]);
      ASSERT_TRUE(format.has_value());
      EXPECT_EQ(Record(*format), as_given["selected"]);
      // yt-dlp selects from its sorted list, which is the list the record prints.
      EXPECT_EQ(Record(planned(row, processed["formats"]).value_or("")), processed["selected"])
          << processed["formats"].dump();
    }
    for (const Difference& row : differing) {
      SCOPED_TRACE(row.rule.name);
      const Record& result = results[next++];
      ASSERT_FALSE(result.contains("error")) << result["error"];
      std::optional<std::string> format = planned(row.rule, request(row.rule, false)["formats"]);
      EXPECT_EQ(row.planned, format);
      EXPECT_EQ(Record(row.selected), result["selected"]);
      EXPECT_NE(format, result["selected"].get<std::string>());
    }
  }
};

TEST_F(HeightExpressionOnYtDlpTest, SelectsThePlannersFormatOnDebian12sYtDlp) {
  if (!std::filesystem::exists(std::string(kDebianModules) + "/yt_dlp"))
    GTEST_SKIP() << "Debian's yt-dlp is not installed in " << kDebianModules;
  check(kDebianModules);
}

TEST_F(HeightExpressionOnYtDlpTest, SelectsThePlannersFormatOnTheCurrentYtDlp) {
  const char* named = std::getenv("MIRELUNE_YT_DLP");
  std::string source = named != nullptr && *named != '\0' ? named : "";
  if (!source.empty() && !std::filesystem::exists(source))
    GTEST_SKIP() << "no current yt-dlp: MIRELUNE_YT_DLP names " << source
                 << ", which does not exist";
  if (source.empty()) GTEST_SKIP() << "no current yt-dlp: MIRELUNE_YT_DLP is unset";
  check(source);
}

}  // namespace
}  // namespace mirelune
