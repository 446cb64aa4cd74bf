// A download that the extractor reports as done is completed only when each finished file
// is there, not empty, reads as media with a stream and a playing time, reads to its end,
// and is as long as its record says; without a probe (or FFmpeg) one warning names the
// files not read. A post-processing step that broke off leaves nothing that passes for a
// finished file.
#include <gtest/gtest.h>

#include "downloader/working_folder.h"
#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using testing_support::FakeExtractorFactory;
using testing_support::MemoryDownloaderTest;

const char* kHeader = "Downloading with quality: best, format: mp4";

class DownloadCheckTest : public MemoryDownloaderTest {
 protected:
  /// Has the download make each of `names` in the working folder, holding `content`, as
  /// the extractor would before reporting them finished.
  void download_makes(std::vector<std::string> names, std::string content = "data") {
    factory.fallback.during_download = [this, names, content] {
      for (const std::string& name : names) files.add_file(work_path(name), content);
    };
  }
  /// Empties the download folder between runs.
  void empty_folder() {
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
  }
};

TEST_F(DownloadCheckTest, FinishedFilesAreCheckedBeforeCompletion) {
  using Duration = std::variant<double, std::string>;
  struct {
    const char* name;
    const char* content;             // of x.mp4; nullptr: no such file
    std::optional<double> duration;  // by the record
    std::optional<Duration> probed;  // nothing: the probe states no time
    const char* error;               // nullptr: completed
    bool probes;
  } cases[] = {
      {"no time in the record", "data", std::nullopt, 1.0, nullptr, true},
      {"as long as the record", "data", 30.0, 30.04, nullptr, true},
      {"within a second", "data", 30.0, 29.01, nullptr, true},
      {"probe states no time", "data", 30.0, std::nullopt,
       "the downloaded file has no playing time (x.mp4)", true},
      {"zero time in the record", "data", 0.0, 5.0, nullptr, true},
      {"missing", nullptr, 30.0, 30.0, "the downloaded file is missing (x.mp4)", false},
      {"empty", "", 30.0, 30.0, "the downloaded file is empty (x.mp4)", false},
      {"fragment lost", "data", 30.04, 23.35, "the downloaded file holds 23.4 s of 30.0 s (x.mp4)",
       true},
      {"another, longer video", "data", 30.0, 45.0,
       "the downloaded file holds 45.0 s of 30.0 s (x.mp4)", true},
      {"not media", "data", 30.0, Duration("Invalid data found when processing input"),
       "the downloaded file cannot be read as media (x.mp4): Invalid data found when "
       "processing input",
       true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    factory.calls.clear();
    empty_folder();
    const std::string path = work_path("x.mp4");
    factory.fallback = FakeExtractorFactory::Script();
    if (row.content) download_makes({"x.mp4"}, row.content);
    factory.fallback.files = {DownloadedFile{path, row.duration}};
    if (row.probed) factory.fallback.durations[path] = *row.probed;

    Record result = downloader.download_video("URL", "best", "mp4");

    if (row.error == nullptr) {
      EXPECT_EQ((std::vector<std::string>{kHeader, "Download completed successfully"}), out.lines);
      EXPECT_EQ(true, result["success"]);
    } else {
      // The file that failed is the run's: it goes with the working folder.
      std::vector<std::string> lines = {kHeader, std::string("Download error: ") + row.error};
      if (row.content) lines.push_back("Removed partial file: x.mp4");
      lines.push_back(std::string("Download failed: ") + row.error);
      EXPECT_EQ(lines, out.lines);
      EXPECT_EQ(Record({{"success", false}, {"error", row.error}}), result);
    }
    std::vector<std::string> calls = {"start_download_session URL", "continue_download"};
    if (row.probes) calls.push_back("probe_media " + path);
    EXPECT_EQ(calls, factory.calls);
    EXPECT_EQ(row.error == nullptr ? std::vector<std::string>{"x.mp4"} : std::vector<std::string>{},
              folder.names());
    EXPECT_TRUE(out.warnings.empty());
  }
}

TEST_F(DownloadCheckTest, AFileMustHoldAStreamAndPlayingTimeAndReadToItsEnd) {
  struct {
    const char* name;
    std::optional<double> duration;  // by the record
    MediaProbe probe;
    const char* error;  // nullptr: completed
  } cases[] = {
      {"no stream",
       std::nullopt,
       {0, 0.0, true, "", std::nullopt},
       "the downloaded file holds no media stream (x.mp4)"},
      {"no stream, the record's time",
       3.0,
       {0, 3.0, true, "", std::nullopt},
       "the downloaded file holds no media stream (x.mp4)"},
      {"no time",
       std::nullopt,
       {1, std::nullopt, true, "", std::nullopt},
       "the downloaded file has no playing time (x.mp4)"},
      {"zero time",
       std::nullopt,
       {2, 0.0, true, "", std::nullopt},
       "the downloaded file has no playing time (x.mp4)"},
      {"media, no time in the record", std::nullopt, {2, 3.0, true, "", std::nullopt}, nullptr},
      // Time stamps from 10 s: the record may count from the first packet or from 0.
      {"late time stamps, the record's span", 30.0, {2, 30.0, true, "", 40.0}, nullptr},
      {"late time stamps, the record from 0", 40.0, {2, 30.0, true, "", 40.0}, nullptr},
      {"late time stamps, another length",
       50.0,
       {2, 30.0, true, "", 40.0},
       "the downloaded file holds 30.0 s of 50.0 s (x.mp4)"},
      // A transfer cut short under an index that states the whole playing time.
      {"cut short, no time in the record",
       std::nullopt,
       {2, 20.0, false, "", std::nullopt},
       "the downloaded file is incomplete (x.mp4)"},
      {"cut short, the record's time",
       20.0,
       {2, 20.0, false, "", std::nullopt},
       "the downloaded file is incomplete (x.mp4)"},
  };
  download_makes({"x.mp4"}, "<html>");
  const std::string path = work_path("x.mp4");
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    empty_folder();
    factory.fallback.files = {DownloadedFile{path, row.duration}};
    factory.fallback.probes[path] = row.probe;

    Record result = downloader.download_video("URL", "best", "mp4");

    if (row.error == nullptr)
      EXPECT_EQ(Record({{"success", true}, {"message", "Download completed successfully as mp4"}}),
                result);
    else
      EXPECT_EQ(Record({{"success", false}, {"error", row.error}}), result);
    EXPECT_EQ(row.error == nullptr, files.exists(folder.path_of("x.mp4")));
    EXPECT_TRUE(out.warnings.empty());
  }
}

TEST_F(DownloadCheckTest, WithoutFfmpegOneWarningNamesTheFilesNotReadThrough) {
  download_makes({"a.mp3", "b.mp3"});
  factory.fallback.files = {{work_path("a.mp3"), 10.0}, {work_path("b.mp3"), 20.0}};
  factory.fallback.probes[work_path("a.mp3")] = {1, 10.0, std::nullopt, "", std::nullopt};
  factory.fallback.probes[work_path("b.mp3")] = {1, 20.0, std::nullopt, "", std::nullopt};

  Record result = downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ(true, result["success"]);
  EXPECT_EQ((std::vector<std::string>{"Warning: ffmpeg not found; the downloaded files were not "
                                      "read through (a.mp3, b.mp3)"}),
            out.warnings);

  // The other checks still hold.
  out.warnings.clear();
  empty_folder();
  factory.fallback.probes[work_path("b.mp3")] = {1, 12.5, std::nullopt, "", std::nullopt};
  EXPECT_EQ(
      Record({{"success", false}, {"error", "the downloaded file holds 12.5 s of 20.0 s (b.mp3)"}}),
      downloader.download_video("URL", "best", "mp4"));
}

TEST_F(DownloadCheckTest, WithoutAProbeOneWarningNamesTheFilesNotRead) {
  download_makes({"a.mp3", "b.mp3"});
  factory.fallback.files = {{work_path("a.mp3"), 10.0}, {work_path("b.mp3"), 20.0}};
  factory.fallback.no_probe = true;

  Record result = downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ(true, result["success"]);
  EXPECT_EQ((std::vector<std::string>{kHeader, "Download completed successfully"}), out.lines);
  EXPECT_EQ((std::vector<std::string>{"Warning: ffprobe not found; the downloaded files were not "
                                      "checked (a.mp3, b.mp3)"}),
            out.warnings);

  download_makes({"a.mp3"});
  factory.fallback.files = {{work_path("a.mp3"), std::nullopt}};
  out.warnings.clear();
  empty_folder();
  EXPECT_EQ(true, downloader.download_video("URL", "best", "mp4")["success"]);
  EXPECT_EQ((std::vector<std::string>{
                "Warning: ffprobe not found; the downloaded file was not checked (a.mp3)"}),
            out.warnings);
}

// A check that did not finish (ended by a signal, the file held by another program, a
// program that could not start) is no verdict: the file is delivered, and one warning
// says which files were not checked or not read through.
TEST_F(DownloadCheckTest, ACheckThatDidNotFinishDeliversTheFileWithOneWarning) {
  struct {
    const char* name;
    MediaProbe a;
    MediaProbe b;
    std::vector<std::string> warnings;
  } cases[] = {
      {"the probe, both",
       {0, std::nullopt, std::nullopt, "ffprobe", std::nullopt},
       {0, std::nullopt, std::nullopt, "ffprobe", std::nullopt},
       {"Warning: ffprobe did not finish; the downloaded files were not checked (a.mp4, b.mp4)"}},
      {"the read of one",
       {2, 10.0, std::nullopt, "ffmpeg", std::nullopt},
       {2, 20.0, true, "", std::nullopt},
       {"Warning: ffmpeg did not finish; the downloaded file was not read through (a.mp4)"}},
      {"one each",
       {2, 10.0, std::nullopt, "ffmpeg", std::nullopt},
       {0, std::nullopt, std::nullopt, "ffprobe", std::nullopt},
       {"Warning: ffprobe did not finish; the downloaded file was not checked (b.mp4)",
        "Warning: ffmpeg did not finish; the downloaded file was not read through (a.mp4)"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.warnings.clear();
    files.erase(folder.path_of("a.mp4"));
    files.erase(folder.path_of("b.mp4"));
    testing_support::MemoryFolder work(files, work_folder);
    factory.fallback.during_download = [&] {
      work.make_file("a.mp4", "data");
      work.make_file("b.mp4", "data");
    };
    factory.fallback.files = {{work.path_of("a.mp4"), 10.0}, {work.path_of("b.mp4"), 20.0}};
    factory.fallback.probes[work.path_of("a.mp4")] = row.a;
    factory.fallback.probes[work.path_of("b.mp4")] = row.b;

    Record result = downloader.download_video("URL", "best", "mp4");

    EXPECT_EQ(Record({{"success", true}, {"message", "Download completed successfully as mp4"}}),
              result);
    EXPECT_EQ(row.warnings, out.warnings);
    EXPECT_EQ((std::vector<std::string>{"a.mp4", "b.mp4"}), folder.names());
    EXPECT_TRUE(files.removed.empty());
  }
  // What is known still counts: a probe that finished and a read that did not.
  factory.fallback.probes[work_path("c.mp4")] = {2, 12.5, std::nullopt, "ffmpeg", std::nullopt};
  download_makes({"c.mp4"});
  factory.fallback.files = {{work_path("c.mp4"), 20.0}};
  EXPECT_EQ(
      Record({{"success", false}, {"error", "the downloaded file holds 12.5 s of 20.0 s (c.mp4)"}}),
      downloader.download_video("URL", "best", "mp4"));
}

// FFmpeg exits 0 when only its file's end could not be written: a file that fails its
// check on a disk left nearly full names the cause; with room left it does not.
TEST_F(DownloadCheckTest, AFileThatFailsOnANearlyFullDiskNamesTheFullDisk) {
  struct {
    std::optional<std::uint64_t> free;
    const char* error;
  } cases[] = {
      {1000, "the downloaded file is incomplete (x.mp3) (No space left on device)"},
      {1024 * 1024 - 1, "the downloaded file is incomplete (x.mp3) (No space left on device)"},
      {1024 * 1024, "the downloaded file is incomplete (x.mp3)"},
      {std::nullopt, "the downloaded file is incomplete (x.mp3)"},
  };
  const std::string path = join_path(
      PathStyle::posix,
      testing_support::working_folder_of(PathStyle::posix, "/downloads", "URL", "best", "mp3"),
      "x.mp3");
  factory.fallback.during_download = [&] { files.add_file(path, "data"); };
  factory.fallback.files = {{path, std::nullopt}};
  factory.fallback.probes[path] = {1, 3.0, false, "", std::nullopt};
  for (const auto& row : cases) {
    files.free_bytes = row.free;
    EXPECT_EQ(Record({{"success", false}, {"error", row.error}}),
              downloader.download_video("URL", "best", "mp3"));
  }
  // A file that passes is not touched by it.
  files.free_bytes = 1000;
  factory.fallback.probes[path] = {1, 3.0, true, "", std::nullopt};
  EXPECT_EQ(true, downloader.download_video("URL", "best", "mp3")["success"]);
}

TEST_F(DownloadCheckTest, EveryFinishedFileIsChecked) {
  download_makes({"a.mp3", "b.mp3"});
  factory.fallback.files = {{work_path("a.mp3"), 10.0}, {work_path("b.mp3"), 20.0}};
  factory.fallback.durations[work_path("a.mp3")] = 10.0;
  factory.fallback.durations[work_path("b.mp3")] = 12.5;

  Record result = downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ(
      Record({{"success", false}, {"error", "the downloaded file holds 12.5 s of 20.0 s (b.mp3)"}}),
      result);
}

// A failed download leaves nothing of its own: what a broken-off step left and the streams
// it worked on go with the working folder; the user's file of the same name stays.
TEST_F(DownloadCheckTest, WhatABrokenStepLeftGoesWithTheStreams) {
  testing_support::MemoryFolder work(files, work_folder);
  factory.fallback.during_download = [&] {
    for (const char* name : {"x.f1.mp4", "x.f2.m4a", "x.temp.mp4", "x.mkv"}) work.make_file(name);
    folder.make_file("x.mkv");  // the user's, in the download folder
  };
  factory.fallback.download_error = "ERROR: Postprocessing: Conversion failed!";

  Record result = downloader.download_video("URL", "best", "mp4");

  const std::string text = "ERROR: Postprocessing: Conversion failed!";
  std::vector<std::string> lines = {kHeader, "Download error: " + text};
  std::vector<std::string> removed;
  for (const char* name : {"x.f1.mp4", "x.f2.m4a", "x.mkv", "x.temp.mp4"}) {
    lines.push_back(std::string("Removed partial file: ") + name);
    removed.push_back(work.path_of(name));
  }
  lines.push_back("Download failed: " + text);
  EXPECT_EQ(lines, out.lines);
  EXPECT_EQ(Record({{"success", false}, {"error", text}}), result);
  EXPECT_EQ(removed, files.removed);
  EXPECT_EQ(std::vector<std::string>{"x.mkv"}, folder.names());
}

// A finished file of the run that fails its check would be taken as "already downloaded"
// by the next run: it goes, with what an earlier run of the same choice left.
TEST_F(DownloadCheckTest, AFinishedFileThatFailsItsCheckGoesFromTheWorkingFolder) {
  testing_support::MemoryFolder work(files, work_folder);
  work.make_file("old.mp4", "data");
  const std::string path = work.path_of("x.mp4");
  factory.fallback.during_download = [&] { work.make_file("x.mp4", "data"); };
  factory.fallback.files = {DownloadedFile{path, 30.0}};
  factory.fallback.durations[path] = 10.0;

  Record result = downloader.download_video("URL", "best", "mp4");

  const std::string error = "the downloaded file holds 10.0 s of 30.0 s (x.mp4)";
  EXPECT_EQ(Record({{"success", false}, {"error", error}}), result);
  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: " + error,
                                      "Removed partial file: old.mp4",
                                      "Removed partial file: x.mp4", "Download failed: " + error}),
            out.lines);
  EXPECT_EQ((std::vector<std::string>{work.path_of("old.mp4"), path}), files.removed);
  EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace mirelune
