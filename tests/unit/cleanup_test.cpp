// The partial-file clean-up after a failed download: only the download's own partial
// files go, each named once; the first failure ends a clean-up with its line.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using testing_support::MemoryDownloaderTest;
using testing_support::MemoryFileSystem;

class CleanupTest : public MemoryDownloaderTest {
 protected:
  /// Runs a download that reports the files `reported` (paths in the folder, as progress
  /// reports name them) and fails with "T" after `during` has run.
  std::vector<std::string> failed_download(std::function<void()> during,
                                           std::vector<std::string> reported = {}) {
    factory.fallback.progress.clear();
    for (const std::string& name : reported)
      factory.fallback.progress.push_back(
          Record({{"status", "downloading"}, {"tmpfilename", folder.path_of(name)}}));
    factory.fallback.during_download = std::move(during);
    factory.fallback.download_error = "T";
    downloader.download_video("URL", "best", "mp4");
    return out.lines;
  }
};

const char* kHeader = "Downloading with quality: best, format: mp4";

TEST_F(CleanupTest, RemovesOnlyNewFilesEndingInPart) {
  folder.make_file("old.part");
  folder.make_file("keep.mp4");
  std::vector<std::string> lines = failed_download(
      [&] {
        for (const char* name : {"a.part", "b.mp4", "c.PART", "d.part-Frag1", "e.part.tmp"})
          folder.make_file(name);
        folder.make_folder("sub");
        folder.make_file("sub/inner.part");
      },
      {"a.part", "c.PART", "d.part", "e.part", "old.part", "sub/inner.part"});

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T", "Removed partial file: a.part",
                                      "Download failed: T"}),
            lines);
  EXPECT_EQ((std::vector<std::string>{"b.mp4", "c.PART", "d.part-Frag1", "e.part.tmp", "keep.mp4",
                                      "old.part", "sub"}),
            folder.names());
  EXPECT_TRUE(files.exists(folder.path_of("sub/inner.part")));
  EXPECT_EQ(std::vector<std::string>{folder.path_of("a.part")}, files.removed);
}

TEST_F(CleanupTest, RemovalFailureEndsEachCleanupWithItsLine) {
  folder.make_file("old.part");
  files.fail(MemoryFileSystem::Operation::kRemoveFile, folder.path_of("sub.part"),
             "Permission denied");
  std::vector<std::string> lines =
      failed_download([&] { folder.make_file("sub.part"); }, {"sub.part", "old.part"});

  std::string error = "Error cleaning up partial files: cannot remove " +
                      folder.path_of("sub.part") + ": Permission denied";
  EXPECT_EQ(
      (std::vector<std::string>{kHeader, "Download error: T", error, "Download failed: T", error}),
      lines);
  EXPECT_EQ((std::vector<std::string>{"old.part", "sub.part"}), folder.names());
}

TEST_F(CleanupTest, FolderGoneDuringDownload) {
  std::vector<std::string> lines = failed_download([&] { files.erase(folder.path()); });

  std::string error =
      "Error cleaning up partial files: cannot list folder /downloads: No such file or directory";
  EXPECT_EQ(
      (std::vector<std::string>{kHeader, "Download error: T", error, "Download failed: T", error}),
      lines);
}

TEST_F(CleanupTest, NothingIsTheDownloadsOwnBeforeADownloadBegins) {
  folder.make_file("x.part");
  downloader.cleanup_partial_files();
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(std::vector<std::string>{"x.part"}, folder.names());
}

TEST_F(CleanupTest, EachDownloadTakesItsOwnSnapshot) {
  failed_download([&] { folder.make_file("first.part"); }, {"first.part"});
  out.lines.clear();
  folder.make_file("foreign.part");

  // Named like its own, but there before it began.
  std::vector<std::string> lines =
      failed_download([&] { folder.make_file("second.part"); }, {"second.part", "foreign.part"});

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Removed partial file: second.part", "Download failed: T"}),
            lines);
  EXPECT_EQ(std::vector<std::string>{"foreign.part"}, folder.names());
}

TEST_F(CleanupTest, NewFilesNamedAfterNoReportedFileStay) {
  // The metadata record names the final file and the streams of the merge.
  factory.fallback.info = Record({{"filename", folder.path_of("T.mp4")}, {"ext", "mp4"}});
  factory.fallback.info["requested_formats"] = Record::array(
      {Record({{"format_id", "1"}, {"ext", "mp4"}}), Record({{"format_id", "2"}, {"ext", "m4a"}})});
  std::vector<std::string> made = {
      "T.mp4.part",    "T.f1.mp4.part",      "T.f1.mp4.part-Frag4.part",
      "T.f2.m4a.part", "installer.iso.part", "U.f1.mp4.part",
      "T.part",        "Tx.mp4.part",        "U.part-Frag1.part"};
  std::vector<std::string> lines = failed_download(
      [&] {
        for (const std::string& name : made) folder.make_file(name);
      },
      {"U2.mp4.part"});

  std::vector<std::string> removed;
  for (const std::string& line : lines)
    if (line.rfind("Removed partial file: ", 0) == 0) removed.push_back(line.substr(22));
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ((std::vector<std::string>{"T.f1.mp4.part", "T.f1.mp4.part-Frag4.part", "T.f2.m4a.part",
                                      "T.mp4.part"}),
            removed);
  EXPECT_EQ((std::vector<std::string>{"T.part", "Tx.mp4.part", "U.f1.mp4.part", "U.part-Frag1.part",
                                      "installer.iso.part"}),
            folder.names());
}

// The fragment state goes with the partial files; files under the title that the
// download does not name stay.
TEST_F(CleanupTest, TheFragmentStateGoesWithThePartialFiles) {
  factory.fallback.info = Record({{"filename", folder.path_of("T.mp4")}, {"ext", "mp4"}});
  factory.fallback.info["requested_formats"] =
      Record::array({Record({{"format_id", "1"}, {"ext", "mp4"}})});
  std::vector<std::string> lines = failed_download([&] {
    for (const char* name :
         {"T.f1.mp4.part", "T.f1.mp4.ytdl", "T.notes.txt", "T.mp4.sha256", "T.zip.part"})
      folder.make_file(name);
  });

  EXPECT_EQ(
      (std::vector<std::string>{kHeader, "Download error: T", "Removed partial file: T.f1.mp4.part",
                                "Removed partial file: T.f1.mp4.ytdl", "Download failed: T"}),
      lines);
  EXPECT_EQ((std::vector<std::string>{"T.mp4.sha256", "T.notes.txt", "T.zip.part"}),
            folder.names());
}

}  // namespace
}  // namespace mirelune
