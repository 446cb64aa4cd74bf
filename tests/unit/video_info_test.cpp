// The info query: the video_info record made from a metadata record, its defaults and
// value rules, and the error record.
#include "downloader/video_info.h"

#include <gtest/gtest.h>

#include "core/values.h"
#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using testing_support::answering;
using testing_support::DownloaderTest;
using testing_support::failing_open;
using testing_support::failing_query;
using testing_support::FakeExtractorFactory;

// These tests drive the info query in two ways: through the downloader with a scripted extractor,
// which shows the order of calls and the error record, and by calling summarize_video_info
// directly on parsed metadata, which isolates the value rules. Most results are compared as dumped
// text, so the order of keys, a null against a default, and 0 against an empty string all count.
// Scripts must be queued before the query that uses them.
class VideoInfoTest : public DownloaderTest {};

TEST_F(VideoInfoTest, WorkedExample) {
  // Format 101 is dropped for its video codec "none", whatever its size. Format 102 has an empty
  // resolution, so 640 and 360 give "640x360", and its null filesize gives way to the approximate
  // 900. Format 103 has a width but no height, so its resolution stays empty and its quality is 0.
  factory.scripts.push_back(answering(Record::parse(R"({
      "title": "Morning run", "duration": 95, "view_count": null,
      "formats": [
        {"format_id": "101", "ext": "m4a", "vcodec": "none", "filesize": 500},
        {"format_id": "102", "ext": "webm", "vcodec": "vp9", "resolution": "", "width": 640,
         "height": 360, "filesize": null, "filesize_approx": 900},
        {"format_id": "103", "ext": "mp4", "width": 1280, "filesize": 0}]})")));

  Record info = downloader.get_video_info("URL");

  // The uploader is missing and becomes "Unknown", while the view count is present as null and
  // stays null: a default replaces only an absent key.
  EXPECT_EQ(
      R"({"title":"Morning run","duration":95,"uploader":"Unknown","view_count":null,)"
      R"("thumbnail":"","formats":[)"
      R"({"format_id":"102","ext":"webm","resolution":"640x360","filesize":900,"quality":360},)"
      R"({"format_id":"103","ext":"mp4","resolution":"","filesize":0,"quality":0}]})",
      info.dump());
  // The size is asserted first because the next lines index the first opening.
  ASSERT_EQ(1u, factory.opened.size());
  EXPECT_EQ(R"({"quiet":true})", factory.opened[0].values.dump());
  EXPECT_TRUE(factory.opened[0].progress_hooks.empty());
  // The extractor is closed after a successful query too.
  EXPECT_EQ((std::vector<std::string>{"open", "extract_info URL", "close"}), factory.calls);
  EXPECT_TRUE(out.lines.empty());
}

// An empty title and a null uploader pass through unchanged, and a fractional duration keeps its
// fraction. When the only format is dropped, the list is still there, empty.
TEST_F(VideoInfoTest, DescriptiveKeys) {
  struct {
    const char* metadata;
    const char* expected;
  } cases[] = {
      {R"({})",
       R"({"title":"Unknown","duration":0,"uploader":"Unknown","view_count":0,"thumbnail":"","formats":[]})"},
      {R"({"title": "", "duration": 0, "uploader": null, "view_count": 7, "thumbnail": "t", "formats": []})",
       R"({"title":"","duration":0,"uploader":null,"view_count":7,"thumbnail":"t","formats":[]})"},
      {R"({"duration": 12.5, "formats": [{"vcodec": "none"}]})",
       R"({"title":"Unknown","duration":12.5,"uploader":"Unknown","view_count":0,"thumbnail":"","formats":[]})"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(row.expected, summarize_video_info(Record::parse(row.metadata)).dump())
        << row.metadata;
}

// Only the exact text "none" drops an entry; "NONE", " none", null or no codec keeps it. An empty
// filesize, 0 included, is replaced by filesize_approx as it stands, so two nulls give null, but a
// null with no approximate key gives 0. Quality is the height, with 0 for a null or missing one.
TEST_F(VideoInfoTest, FormatSummaries) {
  struct {
    const char* entry;
    const char* summary;  // "" when the entry gives none
  } cases[] = {
      {R"({"vcodec": "none", "height": 720})", ""},
      {R"({"vcodec": "NONE"})",
       R"({"format_id":"","ext":"","resolution":"","filesize":0,"quality":0})"},
      {R"({"vcodec": " none", "format_id": null, "ext": null})",
       R"({"format_id":null,"ext":null,"resolution":"","filesize":0,"quality":0})"},
      {R"({"vcodec": null, "resolution": "4k", "width": 1, "height": 2})",
       R"({"format_id":"","ext":"","resolution":"4k","filesize":0,"quality":2})"},
      {R"({"resolution": null, "width": 1280, "height": 720})",
       R"({"format_id":"","ext":"","resolution":"1280x720","filesize":0,"quality":720})"},
      {R"({"width": 0, "height": 720})",
       R"({"format_id":"","ext":"","resolution":"","filesize":0,"quality":720})"},
      {R"({"width": null, "height": null, "resolution": "audio"})",
       R"({"format_id":"","ext":"","resolution":"audio","filesize":0,"quality":0})"},
      {R"({"filesize": 0, "filesize_approx": 700})",
       R"({"format_id":"","ext":"","resolution":"","filesize":700,"quality":0})"},
      {R"({"filesize": null})",
       R"({"format_id":"","ext":"","resolution":"","filesize":0,"quality":0})"},
      {R"({"filesize": null, "filesize_approx": null})",
       R"({"format_id":"","ext":"","resolution":"","filesize":null,"quality":0})"},
      {R"({"filesize": 500, "filesize_approx": 900})",
       R"({"format_id":"","ext":"","resolution":"","filesize":500,"quality":0})"},
      {R"({"height": 0})", R"({"format_id":"","ext":"","resolution":"","filesize":0,"quality":0})"},
  };
  for (const auto& row : cases) {
    Record metadata = {{"formats", Record::array({Record::parse(row.entry)})}};
    Record formats = summarize_video_info(metadata)["formats"];
    // A dropped entry leaves the list empty, so it must not be indexed.
    std::string got = formats.empty() ? "" : formats[0].dump();
    EXPECT_EQ(row.summary, got) << row.entry;
  }
}

// Text is empty only when it has no characters, so " " and "0" are not; a list or record is empty
// only when it has no members, whatever their values.
TEST(EmptyValueTest, Kinds) {
  struct {
    const char* value;
    bool empty;
  } cases[] = {
      {"null", true}, {"false", true},          {"0", true},
      {"0.0", true},  {"\"\"", true},           {"[]", true},
      {"{}", true},   {"true", false},          {"-1", false},
      {"0.5", false}, {"\" \"", false},         {"\"0\"", false},
      {"[0]", false}, {"{\"a\": null}", false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(row.empty, is_empty_value(Record::parse(row.value))) << row.value;
}

// Entries are not merged by identifier.
TEST_F(VideoInfoTest, SameIdentifierTwiceGivesTwoSummaries) {
  Record metadata = Record::parse(R"({"formats": [{"format_id": "1"}, {"format_id": "1"}]})");
  EXPECT_EQ(2u, summarize_video_info(metadata)["formats"].size());
}

// The failure's text reaches the error record unchanged, even when it is empty. Malformed metadata
// fails only after extract_info has returned, yet the close still follows; a failed open has
// nothing to close.
TEST_F(VideoInfoTest, FailuresGiveTheErrorRecordAfterTheClose) {
  struct {
    const char* name;
    FakeExtractorFactory::Script script;
    const char* error;
    std::vector<std::string> calls;
  } cases[] = {
      {"query fails",
       failing_query("ERROR: [generic] Unable to download webpage"),
       "ERROR: [generic] Unable to download webpage",
       {"open", "extract_info URL", "close"}},
      {"empty failure text", failing_query(""), "", {"open", "extract_info URL", "close"}},
      {"open fails", failing_open("no extractor"), "no extractor", {"open"}},
      {"formats null",
       answering(Record::parse(R"({"formats": null})")),
       "metadata record has \"formats\" null",
       {"open", "extract_info URL", "close"}},
      {"entry no record",
       answering(Record::parse(R"({"formats": [1]})")),
       "format entry is not a keyed record",
       {"open", "extract_info URL", "close"}},
      {"no record",
       answering(Record::array()),
       "metadata record is not a keyed record",
       {"open", "extract_info URL", "close"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The factory is shared by all rows, so calls left from the previous row would break the
    // comparison.
    factory.calls.clear();
    factory.scripts.push_back(row.script);
    EXPECT_EQ(Record({{"error", row.error}}), downloader.get_video_info("URL"));
    EXPECT_EQ(row.calls, factory.calls);
  }
  // The output is not cleared between rows, so this one check covers every failure above.
  EXPECT_TRUE(out.lines.empty());
}

}  // namespace
}  // namespace mirelune
