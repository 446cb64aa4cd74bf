// The record handed back to the real yt-dlp, Debian 12's and the current one (MIRELUNE_YT_DLP,
// a yt-dlp program): a live stream's record, which yt-dlp dates each time it processes it,
// keeps one date in its title when it is read back.
#include "extractor/yt_dlp_record.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/record.h"
#include "platform/process.h"
#include "support/real_yt_dlp.h"

namespace mirelune {
namespace {

// The record that `yt_dlp` prints for `input`, read back as a download run reads it.
Record reprinted(const std::string& yt_dlp, const std::string& input) {
  platform::ProcessSetup setup;
  setup.arguments = {yt_dlp, "--ignore-config", "-j", "--simulate", "--load-info-json", "-"};
  setup.input = input;
  platform::Process child(setup);
  std::string printed = child.read_all_stdout();
  EXPECT_EQ(0, child.wait().code) << printed;
  return Record::parse(printed);
}

void check(const std::string& yt_dlp) {
  const Record extracted = {{"id", "live"},
                            {"title", "livestream_basic"},
                            {"is_live", true},
                            {"live_status", "is_live"},
                            {"extractor", "generic"},
                            {"extractor_key", "Generic"},
                            {"webpage_url", "http://127.0.0.1/live"},
                            {"formats",
                             {{{"format_id", "0"},
                               {"url", "http://127.0.0.1:9/live.m3u8"},
                               {"protocol", "m3u8_native"},
                               {"ext", "mp4"},
                               {"vcodec", "h264"},
                               {"acodec", "aac"}}}}};
  const std::regex dated_once("livestream_basic \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d");
  // As the download session's run prints it, then as the fall-back's run reads it back.
  Record first = reprinted(yt_dlp, extracted.dump());
  ASSERT_TRUE(first["title"].is_string());
  EXPECT_TRUE(std::regex_match(first["title"].get<std::string>(), dated_once)) << first["title"];
  Record again = reprinted(yt_dlp, reload_input(first));
  ASSERT_TRUE(again["title"].is_string());
  EXPECT_TRUE(std::regex_match(again["title"].get<std::string>(), dated_once)) << again["title"];
}

TEST(YtDlpRecordTest, ALiveTitleIsDatedOnceOnDebian12sYtDlp) {
  testing_support::on_debian12s_yt_dlp(check);
}

TEST(YtDlpRecordTest, ALiveTitleIsDatedOnceOnTheCurrentYtDlp) {
  testing_support::on_the_current_yt_dlp(check);
}

}  // namespace
}  // namespace mirelune
