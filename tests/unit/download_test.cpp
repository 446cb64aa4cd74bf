// The download operation: its working option set, its lines in order, and where a failure
// arises deciding the lines, the clean-ups and the record.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "downloader/height_expression.h"
#include "downloader/working_folder.h"
#include "platform/native_files.h"
#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using testing_support::answering;
using testing_support::DownloaderTest;
using testing_support::entry;
using testing_support::failing_open;
using testing_support::failing_query;
using testing_support::FakeExtractorFactory;
using testing_support::without_ffmpeg;

// The lines expected further down hang on these four entries. 201 has the codec "none", so it is
// left out of the listing but can be added as the audio of a merge. 202 and 203 share the height
// 720 and differ in ext, so a plan for 720 in mp4 must settle on 202. 204 has no vcodec key and is
// listed with "None".
Record listed_metadata() {
  Record metadata = Record::object();
  metadata["title"] = "Morning run";
  metadata["formats"] = {
      entry({{"format_id", "201"}, {"ext", "m4a"}, {"vcodec", "none"}}),
      entry({{"format_id", "202"}, {"ext", "mp4"}, {"vcodec", "avc1"}, {"height", 720}}),
      entry({{"format_id", "203"}, {"ext", "webm"}, {"vcodec", "vp9"}, {"height", 720}}),
      entry({{"format_id", "204"}, {"ext", "mp4"}, {"height", 360}}),
  };
  return metadata;
}

// Tests pick reports out by index, so their order matters. Report 0 has no total and yields no
// line. Report 1 is 400000 of 4000000, printed as 10.0%, and report 2 is 1812500 of 4000000,
// 45.3125, printed as 45.3%. Report 3 is 100.0% with null speed and time left, printed as "None".
// Report 4 has the status "finished" and yields "Download finished successfully" instead of a
// percentage.
std::vector<Record> worked_reports() {
  return {
      Record::parse(R"({"status": "downloading", "downloaded_bytes": 0})"),
      Record::parse(
          R"({"status": "downloading", "total_bytes": 4000000, "downloaded_bytes": 400000, "speed": 500000.0, "eta": 7})"),
      Record::parse(
          R"({"status": "downloading", "total_bytes": 4000000, "downloaded_bytes": 1812500, "speed": 1250000.0, "eta": 2})"),
      Record::parse(
          R"({"status": "downloading", "total_bytes": 4000000, "downloaded_bytes": 4000000, "speed": null, "eta": null})"),
      Record::parse(
          R"({"status": "finished", "total_bytes": 4000000, "downloaded_bytes": 4000000, "speed": null, "eta": null})"),
  };
}

// What listed_metadata() must print: three of its four entries, in record order, without the audio
// entry 201. A change to that record has to be carried over here.
const std::vector<std::string> kListing = {"Available formats:", "  202: 720p mp4 avc1",
                                           "  203: 720p webm vp9", "  204: 360p mp4 None"};

// Joins the parts in order, so that an expected output can mix single lines in braces with ready
// lists such as kListing.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs the downloader on real files in a temporary folder, with a scripted extractor. The working
// folder's name is derived from address, quality and format, so a helper called with other values
// than the test's download_video call points at a folder which that download does not use.
class DownloadTest : public DownloaderTest {
 protected:
  /// A path in the working folder of a download of "URL" at `quality` as `output_format`.
  std::string working_path_of(const std::string& name, const std::string& quality = "best",
                              const std::string& output_format = "mp4") {
    // The same derivation is asked for through the support code, so the tests hold no folder name
    // of their own. The address is fixed to "URL", which is why the downloads in these tests use
    // it too.
    return platform::join_path(
        testing_support::working_folder_of(platform::native_path_style(), folder.path(), "URL",
                                           quality, output_format),
        name);
  }
  /// Makes the file `name` in that working folder, with the folders above it.
  void make_working_file(const std::string& name, const std::string& quality = "best",
                         const std::string& output_format = "mp4") {
    // The folders above are created first because an ofstream does not make them and would fail
    // silently, leaving the test without its file. Existing folders are no error for
    // create_directories. The content is one byte, since an empty finished file would fail the
    // check made before completion.
    const std::string path = working_path_of(name, quality, output_format);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  /// `run` with a download that finishes kFinished in that working folder, as a download
  /// does: made there as it runs (after what `run` did then), reported finished, and read as
  /// ten seconds of media.
  FakeExtractorFactory::Script finishing(FakeExtractorFactory::Script run,
                                         const std::string& quality = "best",
                                         const std::string& output_format = "mp4") {
    // The path is worked out once and used for both the report and the probe's answer, as the two
    // must name the same file.
    const std::string path = working_path_of(kFinished, quality, output_format);
    // The earlier hook is copied into `before` while the new lambda is built, thus before the
    // assignment replaces it. Quality and format are captured by value because the hook runs long
    // after this function has returned. An empty earlier hook is skipped, as calling an empty
    // std::function throws.
    run.during_download = [this, before = run.during_download, quality, output_format] {
      if (before) before();
      make_working_file(kFinished, quality, output_format);
    };
    // Replaces any files the script reported before. The record's duration is left out, so no
    // length is compared, but the probe must still state a playing time: without the entry of 10.0
    // the file would be rejected as having none.
    run.files = {{path, std::nullopt}};
    run.durations[path] = 10.0;
    return run;
  }
  /// Removes the finished file that a download moved into the download folder.
  void take_finished() { std::filesystem::remove(folder.path_of(kFinished)); }

  static constexpr const char* kFinished = "Morning run.mp4";
};

// The full course of a success: header, listing, progress, the extractor's "finished", and last
// the line that follows the file check. Five reports give four lines, because the first one knows
// no total.
TEST_F(DownloadTest, CompletedDownload) {
  factory.fallback = finishing(answering(listed_metadata()));
  factory.fallback.progress = worked_reports();

  Record result = downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ(concat({{"Downloading with quality: best, format: mp4"},
                    kListing,
                    {"Progress: 10.0% - Speed: 500000.0 - ETA: 7",
                     "Progress: 45.3% - Speed: 1250000.0 - ETA: 2",
                     "Progress: 100.0% - Speed: None - ETA: None", "Download finished successfully",
                     "Download completed successfully"}}),
            out.lines);
  // The dumped text is compared rather than the record, which also pins the order of the keys:
  // "success" comes before "message".
  EXPECT_EQ(R"({"success":true,"message":"Download completed successfully as mp4"})",
            result.dump());
  // The run goes through a session, so no extractor is opened, and the finished file is probed at
  // its path in the working folder, before it is moved.
  EXPECT_EQ((std::vector<std::string>{"start_download_session URL", "continue_download",
                                      "probe_media " + working_path_of(kFinished)}),
            factory.calls);
  // The listing would show subfolders as well, so this also proves that the working folder is gone
  // after a success.
  EXPECT_EQ(std::vector<std::string>{kFinished}, folder.names());
}

// The partial file is known in two ways, from the report's "tmpfilename" and from lying in the
// working folder, yet its removal must be printed one time.
TEST_F(DownloadTest, FailedDownloadRemovesItsPartialFileOnce) {
  factory.fallback = answering(listed_metadata());
  // Only the first two reports are given, so the transfer breaks off at 10.0% and no "finished"
  // line may appear.
  factory.fallback.progress = {worked_reports()[0], worked_reports()[1]};
  factory.fallback.progress[1]["tmpfilename"] = working_path_of("Morning run.mp4.part");
  factory.fallback.during_download = [&] { make_working_file("Morning run.mp4.part"); };
  factory.fallback.download_error = "T";

  Record result = downloader.download_video("URL", "best", "mp4");

  // The order is fixed: the error as it arises, then the clean-up, then the closing failure line.
  // The error text "T" goes unchanged into both lines and into the record.
  EXPECT_EQ(concat({{"Downloading with quality: best, format: mp4"},
                    kListing,
                    {"Progress: 10.0% - Speed: 500000.0 - ETA: 7", "Download error: T",
                     "Removed partial file: Morning run.mp4.part", "Download failed: T"}}),
            out.lines);
  EXPECT_EQ(R"({"success":false,"error":"T"})", result.dump());
  EXPECT_EQ((std::vector<std::string>{"start_download_session URL", "continue_download"}),
            factory.calls);
  EXPECT_TRUE(folder.names().empty());
}

// Compares the options that reach the extractor, whatever becomes of the download; its result is
// not looked at. The second row shows that mp3 ignores the height: "720" still gives
// "bestaudio/best". The third shows that avi with "worst" gets no postprocessors at all.
TEST_F(DownloadTest, WorkingOptionSetKeysInOrder) {
  struct {
    const char* quality;
    const char* output_format;
    const char* middle;  // the planner's entries
  } cases[] = {
      {"best", "mp4",
       R"("format": "bestvideo[height<=4320]+bestaudio/best", "noplaylist": false,
          "retries": 3, "fragment_retries": 3, "ignoreerrors": false,
          "postprocessors": [{"key": "FFmpegVideoConvertor", "preferedformat": "mp4"}],)"},
      {"720", "mp3",
       R"("format": "bestaudio/best", "noplaylist": false,
          "retries": 3, "fragment_retries": 3, "ignoreerrors": false,
          "postprocessors": [{"key": "FFmpegExtractAudio", "preferredcodec": "mp3", "preferredquality": "192"}],
          "postprocessor_args": {"FFmpegExtractAudio": ["-acodec", "libmp3lame", "-ab", "192k",
              "-ar", "44100", "-ac", "2", "-f", "mp3"]},)"},
      {"worst", "avi",
       R"("format": "worst[ext=avi]/worst", "noplaylist": false,
          "retries": 3, "fragment_retries": 3, "ignoreerrors": false,)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.quality) + ", " + row.output_format);
    // Cleared for each row, so that exactly one session is expected and index 0 is this row's.
    factory.sessions.clear();
    downloader.download_video("URL", row.quality, row.output_format);
    // The planner's entries are set between the template and the hooks, so each `middle` has to
    // end with a comma for the text to parse.
    Record expected = Record::parse(std::string("{\"outtmpl\": \"%(title)s.%(ext)s\", ") +
                                    row.middle + "\"progress_hooks\": [\"progress_hook\"]}");
    ASSERT_EQ(1u, factory.sessions.size());
    const OptionSet& started = factory.sessions[0].second;
    EXPECT_EQ(expected, without_ffmpeg(started.values));
    // The folder travels beside the values and not inside "outtmpl", which holds the bare file
    // name pattern in every row.
    EXPECT_EQ(testing_support::working_folder_of(platform::native_path_style(), folder.path(),
                                                 "URL", row.quality, row.output_format),
              started.folder);
    EXPECT_EQ(1u, started.progress_hooks.size());
  }
  // After three downloads the downloader's own options still hold the starting "format". The
  // planner's entries must therefore go into a set made for the one download; writing them back
  // would let one choice leak into the next.
  Record base = Record::parse(
      R"({"outtmpl": "%(title)s.%(ext)s", "format": "bestvideo+bestaudio/best", "noplaylist": false})");
  EXPECT_EQ(base, downloader.ydl_opts());
}

// The path without sessions, where a height download needs two extractors: one to ask for the
// formats, one to run with the format chosen from the answer.
TEST_F(DownloadTest, HeightPlanQueriesOnItsOwnExtractorBeforeTheRun) {
  Record metadata = listed_metadata();
  // Entry 205 is the only one at 1080 and states "none" as its audio codec, so the planner has to
  // add 201 and ask for "205+201". Entry 202 has no acodec key, and the plans for 720 elsewhere in
  // these tests name it alone.
  metadata["formats"].push_back(entry({{"format_id", "205"},
                                       {"ext", "mp4"},
                                       {"vcodec", "avc1"},
                                       {"acodec", "none"},
                                       {"height", 1080}}));
  factory.fallback = finishing(answering(metadata), "1920x1080");
  factory.no_sessions = true;  // as for a program whose run prints no record

  Record result = downloader.download_video("URL", "1920x1080", "mp4");

  // "1920x1080" is reduced to the height after the "x", while the header repeats the text as it
  // was given. The planner's lines come before the listing, as the listing belongs to the second
  // extractor.
  EXPECT_EQ(concat({{"Downloading with quality: 1920x1080, format: mp4",
                     "Looking for video with height: 1080, format: mp4",
                     "Selected format: 205 - 1080p mp4", "Adding audio format: 201"},
                    kListing,
                    {"  205: 1080p mp4 avc1", "Download completed successfully"}}),
            out.lines);
  // The first extractor is closed before the second opens, and the second stays open until its
  // file has been probed.
  EXPECT_EQ(
      (std::vector<std::string>{"start_download_session URL", "open", "extract_info URL", "close",
                                "open", "extract_info URL", "download URL",
                                "probe_media " + working_path_of(kFinished, "1920x1080"), "close"}),
      factory.calls);
  // The query runs with "quiet" alone, so nothing of the download's options, its hooks included,
  // applies to it.
  ASSERT_EQ(2u, factory.opened.size());
  EXPECT_EQ(Record({{"quiet", true}}), factory.opened[0].values);
  EXPECT_EQ("205+201", factory.opened[1].values["format"]);
  EXPECT_EQ(true, result["success"]);
}

// A height download whose query is a download session: continued when the planner chose
// what it selected, else abandoned before the download runs as a session of its own for
// the choice. Either way the lines, the files and the result are those of the download
// without a session.
TEST_F(DownloadTest, DownloadSessionIsContinuedOrAbandonedOnce) {
  const std::string file_name = "Morning run.mp4";
  // Builds one row's script. `selected` is what the session's run claims to have picked, and
  // comparing it with the plan decides between going on and abandoning. The hook copies `quality`,
  // a parameter that is gone when the hook runs, whereas `file_name` belongs to the test body and
  // can be held by reference.
  auto script = [&](const char* selected, std::string quality) {
    FakeExtractorFactory::Script run = answering(listed_metadata());
    run.info["format_id"] = selected;
    run.progress = worked_reports();
    run.during_download = [&, quality] { make_working_file(file_name, quality); };
    run.files = {{working_path_of(file_name, quality), std::nullopt}};
    run.durations[working_path_of(file_name, quality)] = 10.0;
    return run;
  };
  const std::string probe = "probe_media " + working_path_of(file_name, "720");
  // For 720 in mp4 the plan is 202, so a run that picked 202 goes on and one that picked 203 is
  // abandoned, although both have that height. No entry reaches 2160, so the plan there is a
  // fall-back: a merge or an unlisted "best" is abandoned, while the single listed entry 204 is
  // kept. When the planner throws, the open session is ended and no second one starts.
  struct {
    const char* name;
    const char* quality;
    const char* selected;  // by the session's run
    std::vector<std::string> session_calls;
    bool downloads;  // the download succeeds
  } cases[] = {
      {"kept", "720", "202", {"start_download_session URL", "continue_download", probe}, true},
      {"another selection",
       "720",
       "203",
       {"start_download_session URL", "abandon", "start_download_session URL", "continue_download",
        probe},
       true},
      {"a fall-back plan, a merge selected",
       "2160",
       "201+202",
       {"start_download_session URL", "abandon", "start_download_session URL", "continue_download",
        "probe_media " + working_path_of(file_name, "2160")},
       true},
      {"a fall-back plan, not a listed entry selected",
       "2160",
       "best",
       {"start_download_session URL", "abandon", "start_download_session URL", "continue_download",
        "probe_media " + working_path_of(file_name, "2160")},
       true},
      // The expression's fall-back selected it: no second run.
      {"a fall-back plan, one listed entry selected",
       "2160",
       "204",
       {"start_download_session URL", "continue_download",
        "probe_media " + working_path_of(file_name, "2160")},
       true},
      {"the planner fails", "720", "202", {"start_download_session URL", "end"}, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Indexed by `with_session`: 0 holds the plain download, 1 the one with a session.
    std::vector<std::string> lines[2];
    Record results[2];
    Record downloaded_format;  // by the download without a session
    // The plain download goes first for two reasons: its "format" is needed to judge the
    // session's, and the factory's records left after the loop must be those of the session run,
    // which the checks below read.
    for (bool with_session : {false, true}) {
      factory.calls.clear();
      factory.opened.clear();
      factory.sessions.clear();
      out.lines.clear();
      FakeExtractorFactory::Script run = script(row.selected, row.quality);
      // A null "formats" makes the planner fail after the session has started and given its
      // record, which is a later failure than a run that gives no record.
      if (!row.downloads) run.info["formats"] = nullptr;
      // The session script is set only for the second pass. The queue is assigned anew with two
      // scripts, enough for the query and the run of the plain download, so nothing left over from
      // the previous pass is played.
      factory.session.reset();
      factory.no_sessions = !with_session;
      if (with_session) factory.session = run;
      factory.scripts = {run, run};
      results[with_session] = downloader.download_video("URL", row.quality, "mp4");
      lines[with_session] = out.lines;
      // Two openings mean query and run. In the row where the planner fails only the query was
      // opened, and there is no format to note.
      if (!with_session && factory.opened.size() == 2)
        downloaded_format = factory.opened[1].values["format"];
      EXPECT_EQ(row.downloads ? std::vector<std::string>{file_name} : std::vector<std::string>{},
                folder.names());
      // Taken away at once, so that the next pass is judged by the file it delivers itself.
      if (row.downloads) std::filesystem::remove(folder.path_of(file_name));
    }
    EXPECT_EQ(lines[false], lines[true]);
    EXPECT_EQ(results[false], results[true]);
    EXPECT_EQ(row.downloads, results[true]["success"]);
    EXPECT_EQ(row.session_calls, factory.calls);
    // Started for the expression as its "format"; a session of the download's own for
    // the choice, with the same option set otherwise.
    EXPECT_TRUE(factory.opened.empty());
    // An assertion that stops the test, because index 0 is read next.
    ASSERT_LE(1u, factory.sessions.size());
    Record started = factory.sessions[0].second.values;
    EXPECT_EQ(Record(height_expression(row.quality, "mp4")), started["format"]);
    EXPECT_EQ(1u, factory.sessions[0].second.progress_hooks.size());
    // A second session exists where the first was abandoned. It must ask for just what the plain
    // download asked for, and apart from "format" its options must equal the first session's; both
    // copies drop that key before they are compared.
    if (factory.sessions.size() == 2) {
      Record own = factory.sessions[1].second.values;
      EXPECT_EQ(downloaded_format, own["format"]);
      EXPECT_EQ(1u, factory.sessions[1].second.progress_hooks.size());
      started.erase("format");
      own.erase("format");
      EXPECT_EQ(own, started);
    }
  }
}

// The reports a session's run gives before its record: handled at once by a session of
// the chosen streams (also one whose run printed no record), held until a kept
// session goes on, dropped with an abandoned one, whose files go too.
TEST_F(DownloadTest, ReportsBeforeTheRecordAndWhatAnAbandonLeaves) {
  // These are reports 1 and 2 of worked_reports(): the first given before the record, the second
  // during the continuation. Where each lands relative to the listing shows when it was handled.
  const std::string early = "Progress: 10.0% - Speed: 500000.0 - ETA: 7";
  const std::string late = "Progress: 45.3% - Speed: 1250000.0 - ETA: 2";
  const std::vector<std::string> plan = {"Looking for video with height: 720, format: mp4",
                                         "Selected format: 202 - 720p mp4"};
  // With chosen streams the early line precedes the listing, since nothing has to be decided
  // first. In the kept height session it follows the listing, held back until the plan agreed with
  // the selection. In the abandoned row it appears one time, ahead of the listing, which is the
  // order of a session for chosen streams.
  struct {
    const char* name;
    const char* quality;
    const char* selected;  // by the session's run
    bool no_record;
    std::vector<std::string> lines;  // after the header
  } cases[] = {
      {"chosen", "best", "x", false, concat({{early}, kListing, {late}})},
      {"no record kept", "best", "x", true, concat({{early}, kListing, {late}})},
      {"kept", "720", "202", false, concat({plan, kListing, {early, late}})},
      {"abandoned", "720", "203", false, concat({plan, {early}, kListing, {late}})},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    FakeExtractorFactory::Script run = answering(listed_metadata());
    run.info["format_id"] = row.selected;
    run.early_progress = {worked_reports()[1]};
    run.progress = {worked_reports()[2]};
    run.no_record = row.no_record;
    // The partial file is written at the start, before any record, under a name no report
    // mentions. Its removal therefore depends on clearing the working folder as a whole.
    run.during_start = [&, quality = row.quality] {
      make_working_file("Morning run.f203.webm.part", quality);
    };
    // Applied last, so that the finished file is added to a script that is otherwise complete; the
    // start hook stays as it is.
    run = finishing(run, row.quality);
    factory.session = run;
    factory.fallback = run;
    // The first session and whatever follows it get the same script, except that the fallback one
    // gives no early report.
    factory.fallback.early_progress.clear();

    Record result = downloader.download_video("URL", row.quality, "mp4");

    // The partial file is removed after the success line: the clean-up of the working folder runs
    // for a good download too, and it is reported.
    EXPECT_EQ(concat({{"Downloading with quality: " + std::string(row.quality) + ", format: mp4"},
                      row.lines,
                      {"Download completed successfully",
                       "Removed partial file: Morning run.f203.webm.part"}}),
              out.lines);
    EXPECT_EQ(true, result["success"]);
    EXPECT_EQ(std::vector<std::string>{kFinished}, folder.names());
    take_finished();
  }
}

// A transfer that ends well without a finished file (yt-dlp ended by force with status 0,
// a playlist without a video) is no success: it fails, and what it wrote goes.
TEST_F(DownloadTest, ATransferThatEndsWellWithoutAFinishedFileFails) {
  const char* kNoFile = "the download ended without a finished file";
  const char* kNoVideo = "the playlist holds no video to download";
  // The error depends on whether the record holds at least one video at any depth. One titled
  // entry is enough for "without a finished file". An empty list, or a nested empty playlist next
  // to a null entry, counts as no video.
  struct {
    const char* name;
    const char* info;  // the address's record
    bool session;      // the download runs as a session, else by an extractor
    const char* error;
  } cases[] = {
      {"a video, by an extractor", R"({"title": "Morning run"})", false, kNoFile},
      {"a video, as a session", R"({"title": "Morning run"})", true, kNoFile},
      {"a playlist of videos", R"({"_type": "playlist", "entries": [{"title": "a"}]})", false,
       kNoFile},
      {"an empty playlist", R"({"_type": "playlist", "title": "list", "entries": []})", false,
       kNoVideo},
      {"playlists of nothing",
       R"({"_type": "playlist", "entries": [{"_type": "playlist", "entries": []}, null]})", false,
       kNoVideo},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    factory.calls.clear();
    FakeExtractorFactory::Script run = answering(Record::parse(row.info));
    // Written, and never reported finished.
    run.during_download = [&] { make_working_file(kFinished); };
    // The reset matters because the rows alternate between the two ways; a session script kept
    // from the row before would otherwise stay set.
    factory.session.reset();
    factory.no_sessions = !row.session;
    if (row.session) factory.session = run;
    factory.fallback = run;

    Record result = downloader.download_video("URL", "best", "mp4");

    EXPECT_EQ(Record({{"success", false}, {"error", row.error}}), result);
    EXPECT_EQ((std::vector<std::string>{"Downloading with quality: best, format: mp4",
                                        std::string("Download error: ") + row.error,
                                        std::string("Removed partial file: ") + kFinished,
                                        std::string("Download failed: ") + row.error}),
              out.lines);
    // No row has a probe call, as no file was reported finished. By an extractor, the attempt to
    // start a session is still made first, and the extractor is closed although the download
    // failed.
    const std::vector<std::string> calls =
        row.session ? std::vector<std::string>{"start_download_session URL", "continue_download"}
                    : std::vector<std::string>{"start_download_session URL", "open",
                                               "extract_info URL", "download URL", "close"};
    EXPECT_EQ(calls, factory.calls);
    EXPECT_TRUE(folder.names().empty());
  }
}

// A file that the extractor reports outside the working folder is not the run's: the
// download fails naming it as reported, and it stays where it is, untouched; the run's own
// finished file is saved all the same.
TEST_F(DownloadTest, AFileReportedOutsideTheWorkingFolderFailsAndStays) {
  // The file lies inside the download folder but not in the working folder within it. Being below
  // the chosen folder is thus not enough for a file to count as the run's.
  const std::string outside = folder.path_of("elsewhere") + "/Morning run.mp4";
  FakeExtractorFactory::Script run = finishing(answering(Record({{"title", "Morning run"}})));
  // The hook that finishing() installed is copied before it is replaced, and it is called first so
  // that the run's own file is made as well.
  run.during_download = [&, made = run.during_download] {
    made();
    std::filesystem::create_directory(folder.path_of("elsewhere"));
    std::ofstream(outside) << "theirs";
  };
  // The outside file gets a playing time from the probe like the other one, so that its place is
  // the sole reason for the failure.
  run.files.push_back({outside, std::nullopt});
  run.durations[outside] = 10.0;
  factory.fallback = run;

  Record result = downloader.download_video("URL", "best", "mp4");

  const std::string error =
      "the downloaded file was written outside the working folder and is left where it is: " +
      outside;
  EXPECT_EQ(Record({{"success", false}, {"error", error}}), result);
  // "Saved:" stands between the error and the closing line: the failure is already certain, but
  // the good file is still moved and named, as the result record mentions only the error.
  EXPECT_EQ((std::vector<std::string>{
                "Downloading with quality: best, format: mp4", "Download error: " + error,
                std::string("Saved: ") + kFinished, "Download failed: " + error}),
            out.lines);
  EXPECT_EQ((std::vector<std::string>{kFinished, "elsewhere"}), folder.names());
  // The content is read back because a file of the same name was delivered by the run; the name
  // alone would not show that this one was left untouched.
  std::ifstream kept(outside);
  EXPECT_EQ("theirs", std::string(std::istreambuf_iterator<char>(kept), {}));
}

// A playlist, whose session's first record is its first entry's: the download goes on in
// that run, with no query of the playlist and no "Available formats:", its lines, files and
// result those of the download by an extractor from the playlist's own record (which has
// no "formats"). A height download chooses the fall-back, as for that record, and takes
// every entry in a second run started for it; best, worst and mp3 take one run.
TEST_F(DownloadTest, APlaylistIsDownloadedInOneRunWithoutAQuery) {
  const std::vector<std::string> names = {"first.mp4", "second.mp4"};
  // One run serves the first three rows, since their format does not depend on a listing. The
  // height row cannot plan from a playlist's record, so it falls back for 720 and starts again
  // with that expression.
  struct {
    const char* quality;
    const char* output_format;
    std::vector<std::string> plan;  // the planner's lines
    std::vector<std::string> calls;
    std::string format;  // of the session that downloads
  } cases[] = {
      {"best",
       "mp4",
       {},
       {"start_download_session URL", "continue_download"},
       "bestvideo[height<=4320]+bestaudio/best"},
      {"worst",
       "webm",
       {},
       {"start_download_session URL", "continue_download"},
       "worst[ext=webm]/worst"},
      {"best", "mp3", {}, {"start_download_session URL", "continue_download"}, "bestaudio/best"},
      {"1280x720",
       "mp4",
       {"Looking for video with height: 720, format: mp4",
        "No suitable format found, using fallback"},
       {"start_download_session URL", "abandon", "start_download_session URL", "continue_download"},
       "best[height<=720][ext=mp4]/best[height<=720]/best"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.quality) + " " + row.output_format);
    std::vector<std::string> lines[2];
    Record results[2];
    for (bool with_session : {false, true}) {
      factory.calls.clear();
      factory.opened.clear();
      factory.sessions.clear();
      factory.starts.clear();
      out.lines.clear();
      const std::string quality = row.quality;
      const std::string output_format = row.output_format;
      auto path = [&](const std::string& name) {
        return platform::join_path(
            testing_support::working_folder_of(platform::native_path_style(), folder.path(), "URL",
                                               quality, output_format),
            name);
      };
      FakeExtractorFactory::Script run;
      // The two ways see different records: a session gets the first entry's, marked as part of a
      // playlist, the extractor gets the playlist's own. 202 is what the planner would pick for
      // 720 from this entry, so the abandon expected in the height row shows that the playlist
      // mark overrules the match.
      if (with_session) {
        run.info = listed_metadata();
        run.info["format_id"] = "202";
        run.info["playlist_index"] = 1;
        run.playlist = true;
      } else {
        run.info =
            Record({{"_type", "playlist"}, {"title", "list"}, {"entries", {listed_metadata()}}});
      }
      // One "finished" report for each of the two files, hence two equal lines in the expected
      // output.
      run.progress = {worked_reports()[4], worked_reports()[4]};
      // The hook refers to `path`, which lives for this pass only. The factory must be given a new
      // script before another download runs, as the assignments below do on each pass.
      run.during_download = [&] {
        for (const std::string& name : names) {
          std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
          std::ofstream(path(name)) << "x";
        }
      };
      for (const std::string& name : names) {
        run.files.push_back({path(name), std::nullopt});
        run.durations[path(name)] = 4.0;
      }
      factory.session.reset();
      factory.no_sessions = !with_session;
      if (with_session) factory.session = run;
      factory.fallback = run;
      results[with_session] = downloader.download_video("URL", quality, output_format);
      lines[with_session] = out.lines;
      EXPECT_EQ(names, folder.names());
      for (const std::string& name : names) std::filesystem::remove(folder.path_of(name));
    }
    // The expected lines have no listing, even though the session's record carries "formats": it
    // describes one entry and not the playlist.
    EXPECT_EQ(concat({{"Downloading with quality: " + std::string(row.quality) +
                       ", format: " + row.output_format},
                      row.plan,
                      {"Download finished successfully", "Download finished successfully",
                       "Download completed successfully"}}),
              lines[true]);
    EXPECT_EQ(lines[false], lines[true]);
    EXPECT_EQ(results[false], results[true]);
    EXPECT_EQ(true, results[true]["success"]);
    // The files are probed in the order in which they were reported, after the transfer, so the
    // calls are added at the end.
    std::vector<std::string> calls = row.calls;
    for (const std::string& name : names)
      calls.push_back("probe_media " +
                      platform::join_path(testing_support::working_folder_of(
                                              platform::native_path_style(), folder.path(), "URL",
                                              row.quality, row.output_format),
                                          name));
    EXPECT_EQ(calls, factory.calls);
    EXPECT_TRUE(factory.opened.empty());
    ASSERT_FALSE(factory.sessions.empty());
    // The last session is the one that downloads: the second in the height row, the only one in
    // the others. Its start is of the kind for chosen streams, also where the first session was a
    // query.
    EXPECT_EQ(row.format, factory.sessions.back().second.values["format"]);
    EXPECT_EQ(SessionStart::chosen, factory.starts.back());
  }
}

// A session's failure in its continuation: the download's failure, with the unfinished
// files it carries removed.
TEST_F(DownloadTest, DownloadSessionFailureInItsContinuation) {
  // The selected 202 matches the plan for 720, so the session is kept and the failure arises in
  // its continuation. The script reports no finished file, and the one it wrote has to be found in
  // the working folder.
  FakeExtractorFactory::Script run = answering(listed_metadata());
  run.info["format_id"] = "202";
  run.during_download = [&] { make_working_file("Morning run.temp.mp4", "720"); };
  run.download_error = "ERROR: Postprocessing: Conversion failed!";
  factory.session = run;
  Record result = downloader.download_video("URL", "720", "mp4");
  EXPECT_EQ(concat({{"Downloading with quality: 720, format: mp4",
                     "Looking for video with height: 720, format: mp4",
                     "Selected format: 202 - 720p mp4"},
                    kListing,
                    {"Download error: ERROR: Postprocessing: Conversion failed!",
                     "Removed partial file: Morning run.temp.mp4",
                     "Download failed: ERROR: Postprocessing: Conversion failed!"}}),
            out.lines);
  EXPECT_EQ(false, result["success"]);
  EXPECT_EQ((std::vector<std::string>{"start_download_session URL", "continue_download"}),
            factory.calls);
  EXPECT_TRUE(folder.names().empty());
}

// A plain file occupies the path of the download folder. Setting that path throws but keeps it, so
// the next download meets the same obstacle and must turn it into a failure record instead of an
// exception.
TEST_F(DownloadTest, FolderThatCannotBeMadeFailsBeforeTheHeader) {
  folder.make_file("file");
  std::string path = folder.path_of("file");
  EXPECT_THROW(downloader.set_download_path(path), std::runtime_error);

  Record result = downloader.download_video("URL", "best", "mp4");

  // No working folder was made: there is nothing to clean up, and no line says otherwise.
  EXPECT_EQ((std::vector<std::string>{"Download failed: cannot create folder " + path +
                                      ": Not a directory"}),
            out.lines);
  EXPECT_EQ(
      Record({{"success", false}, {"error", "cannot create folder " + path + ": Not a directory"}}),
      result);
  // The folder comes before the extractor: a download that has nowhere to write contacts nothing.
  EXPECT_TRUE(factory.calls.empty());
}

// The query's failure, or that of a session's run before its record.
TEST_F(DownloadTest, PlannerFailureIsReportedOnceWithoutOpeningTheRun) {
  // Both rows must print the same lines. A session that fails before its record was never handed
  // over, so neither "abandon" nor "end" follows its start, whereas the query's extractor was
  // opened and has to be closed.
  struct {
    const char* name;
    bool in_session;
    std::vector<std::string> calls;
  } cases[] = {
      {"query", false, {"start_download_session URL", "open", "extract_info URL", "close"}},
      {"session", true, {"start_download_session URL"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    factory.calls.clear();
    out.lines.clear();
    factory.session.reset();
    factory.no_sessions = !row.in_session;
    if (row.in_session)
      factory.session = failing_query("ERROR: Unsupported URL");
    else
      factory.scripts = {failing_query("ERROR: Unsupported URL")};
    // Set on the fallback script, so that a download started by mistake after the failed plan
    // makes the test fail by itself.
    factory.fallback.during_download = [&] { ADD_FAILURE() << "download ran"; };
    // This file is in the download folder and only looks like a partial one. The clean-up must not
    // go by the ending, so it has to survive.
    folder.make_file("old.part");

    Record result = downloader.download_video("URL", "720", "mp4");

    // There is a "Download failed" line but no "Download error" before it, because the failure
    // came before the download's own run was opened.
    EXPECT_EQ((std::vector<std::string>{"Downloading with quality: 720, format: mp4",
                                        "Looking for video with height: 720, format: mp4",
                                        "Download failed: ERROR: Unsupported URL"}),
              out.lines);
    EXPECT_EQ(Record({{"success", false}, {"error", "ERROR: Unsupported URL"}}), result);
    EXPECT_EQ(row.calls, factory.calls);
    EXPECT_EQ(std::vector<std::string>{"old.part"}, folder.names());
  }
}

// The extractor path, which a download takes when the factory starts no session.
TEST_F(DownloadTest, OpeningTheRunFailsOnce) {
  factory.no_sessions = true;
  factory.scripts.push_back(failing_open("bad option"));

  Record result = downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ((std::vector<std::string>{"Downloading with quality: best, format: mp4",
                                      "Download failed: bad option"}),
            out.lines);
  EXPECT_EQ(Record({{"success", false}, {"error", "bad option"}}), result);
  // No "close" follows, as an opening that failed leaves no extractor to close. For the same
  // reason the lines show only the closing failure.
  EXPECT_EQ((std::vector<std::string>{"start_download_session URL", "open"}), factory.calls);
}

// An empty text is still a failure. Code that took "the error is empty" to mean "no error" would
// report a success here, or put another text in its place.
TEST_F(DownloadTest, AnEmptyFailureTextIsKept) {
  factory.no_sessions = true;
  factory.fallback = failing_query("");

  Record result = downloader.download_video("URL", "best", "mp4");

  // Here the run was open when it failed, so both lines appear, each ending after the colon and
  // space.
  EXPECT_EQ((std::vector<std::string>{"Downloading with quality: best, format: mp4",
                                      "Download error: ", "Download failed: "}),
            out.lines);
  EXPECT_EQ(Record({{"success", false}, {"error", ""}}), result);
  EXPECT_EQ(
      (std::vector<std::string>{"start_download_session URL", "open", "extract_info URL", "close"}),
      factory.calls);
}

// The rule for leaving an entry out is an exact match: "none" is skipped, even with a height,
// while "NONE" and null are listed. Missing or null values print as "None", so an entry without a
// height reads "Nonep". A missing "formats" key prints no heading and is no error, but a null one
// fails after the heading.
TEST_F(DownloadTest, ListingOfVideoStreams) {
  struct {
    const char* name;
    const char* metadata;
    std::vector<std::string> lines;  // after the header
  } cases[] = {
      {"no formats key", R"({"title": "t"})", {"Download completed successfully"}},
      {"empty list",
       R"({"formats": []})",
       {"Available formats:", "Download completed successfully"}},
      {"codec and height forms",
       R"({"formats": [{"format_id": "1", "ext": "mp4", "vcodec": "NONE", "height": 480},
                       {"format_id": 2, "vcodec": null},
                       {"format_id": "3", "ext": "webm", "vcodec": "none", "height": 720}]})",
       {"Available formats:", "  1: 480p mp4 NONE", "  2: Nonep None None",
        "Download completed successfully"}},
      {"formats null",
       R"({"formats": null})",
       {"Available formats:", "Download error: metadata record has \"formats\" null",
        "Download failed: metadata record has \"formats\" null"}},
      {"entry no record",
       R"({"formats": [{"format_id": "1", "vcodec": "vp9"}, "x"]})",
       {"Available formats:", "  1: Nonep None vp9",
        "Download error: format entry is not a keyed record",
        "Download failed: format entry is not a keyed record"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    // Every row could deliver a file. In the two failing rows the listing breaks first, so the
    // hook does not run and no "Removed partial file" line is expected.
    factory.fallback = finishing(answering(Record::parse(row.metadata)));
    downloader.download_video("URL", "best", "mp4");
    EXPECT_EQ(concat({{"Downloading with quality: best, format: mp4"}, row.lines}), out.lines);
    // Harmless after the failing rows: removing a path that does not exist returns false and does
    // not throw.
    take_finished();
  }
}

// The format text goes into the message as given, without a check: an empty one leaves the message
// ending in "as ".
TEST_F(DownloadTest, DefaultsAndFormatTextInTheMessage) {
  factory.fallback = finishing(FakeExtractorFactory::Script());
  Record result = downloader.download_video("URL");
  EXPECT_EQ("Downloading with quality: best, format: mp4", out.lines.front());
  EXPECT_EQ("Download completed successfully as mp4", result["message"]);

  out.lines.clear();
  take_finished();
  // The empty format is part of the working folder's derivation, so it is passed here as well;
  // with the default "mp4" the file would be made in another folder.
  factory.fallback = finishing(FakeExtractorFactory::Script(), "best", "");
  result = downloader.download_video("URL", "best", "");
  EXPECT_EQ("Downloading with quality: best, format: ", out.lines.front());
  EXPECT_EQ("Download completed successfully as ", result["message"]);

  take_finished();
  factory.fallback = finishing(FakeExtractorFactory::Script(), "worst", "avi");
  result = downloader.download_video("URL", "worst", "avi");
  EXPECT_EQ("Download completed successfully as avi", result["message"]);
}

// The working folder goes to the extractor as a path, absolute, whatever its text holds
// (the extractor writes it into its template as plain text); the template names the files.
TEST_F(DownloadTest, TheWorkingFolderGoesToTheExtractorAsAnAbsolutePath) {
  // Puts the process's current folder back when the test ends, also when a failed ASSERT leaves it
  // early. The old folder is read as the object is made, so the object has to exist before the
  // change below.
  struct WorkingFolder {
    std::filesystem::path before = std::filesystem::current_path();
    ~WorkingFolder() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(folder.path());
  const std::string separator(1, platform::path_separator());
  // Each text could be altered by careless handling: a lone percent sign or "%(id)s" by the
  // extractor's template, "$HOME" by expansion as in a shell. Relative texts are resolved against
  // the current folder, a separator at the end is dropped, and an absolute path stays as it is.
  struct {
    std::string folder_text;
    std::string folder;  // the download folder, resolved
  } cases[] = {
      {"50%", platform::join_path(folder.path(), "50%")},
      {"a%(id)s" + separator, platform::join_path(folder.path(), "a%(id)s")},
      {folder.path_of("b"), folder.path_of("b")},
      {"$HOME${HOME}", platform::join_path(folder.path(), "$HOME${HOME}")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.folder_text);
    factory.sessions.clear();
    downloader.set_download_path(row.folder_text);
    downloader.download_video("URL", "best", "mp4");
    ASSERT_EQ(1u, factory.sessions.size());
    EXPECT_EQ(Record("%(title)s.%(ext)s"), factory.sessions[0].second.values["outtmpl"]);
    EXPECT_EQ(testing_support::working_folder_of(platform::native_path_style(), row.folder),
              factory.sessions[0].second.folder);
    // The getter returns the text as it was set, relative and with its last separator; only the
    // folder given to the extractor is resolved.
    EXPECT_EQ(row.folder_text, downloader.download_path());
  }
}

}  // namespace
}  // namespace mirelune
