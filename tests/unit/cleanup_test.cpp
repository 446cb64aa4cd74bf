// The partial-file clean-up after a failed download: only the download's own partial
// files go, each named once; the first failure ends a clean-up with its line.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/downloader_fixture.h"
#include "platform/platform.h"

namespace mirelune {
namespace {

using testing_support::DownloaderTest;

class CleanupTest : public DownloaderTest {
 protected:
  /// Runs a download that fails with "T" after `during` has run.
  std::vector<std::string> failed_download(std::function<void()> during) {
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
  std::vector<std::string> lines = failed_download([&] {
    for (const char* name : {"a.part", "b.mp4", "c.PART", "d.part-Frag1", "e.part.tmp"})
      folder.make_file(name);
    folder.make_folder("sub");
    folder.make_file("sub/inner.part");
  });

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T", "Removed partial file: a.part",
                                      "Download failed: T"}),
            lines);
  EXPECT_EQ((std::vector<std::string>{"b.mp4", "c.PART", "d.part-Frag1", "e.part.tmp", "keep.mp4",
                                      "old.part", "sub"}),
            folder.names());
  EXPECT_TRUE(std::filesystem::exists(folder.path_of("sub/inner.part")));
}

TEST_F(CleanupTest, NewFolderEndingInPartEndsEachCleanupWithItsLine) {
  folder.make_file("old.part");
  std::vector<std::string> lines = failed_download([&] { folder.make_folder("sub.part"); });

  std::string error = "Error cleaning up partial files: cannot remove " +
                      platform::join_path(folder.path(), "sub.part") + ": Is a directory";
  EXPECT_EQ(
      (std::vector<std::string>{kHeader, "Download error: T", error, "Download failed: T", error}),
      lines);
  EXPECT_EQ((std::vector<std::string>{"old.part", "sub.part"}), folder.names());
}

TEST_F(CleanupTest, FolderGoneDuringDownload) {
  std::vector<std::string> lines =
      failed_download([&] { std::filesystem::remove_all(folder.path()); });

  std::string error =
      "Error cleaning up partial files: " + testing_support::listing_failure(folder.path());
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
  failed_download([&] { folder.make_file("first.part"); });
  out.lines.clear();
  folder.make_file("foreign.part");

  std::vector<std::string> lines = failed_download([&] { folder.make_file("second.part"); });

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Removed partial file: second.part", "Download failed: T"}),
            lines);
  EXPECT_EQ(std::vector<std::string>{"foreign.part"}, folder.names());
}

}  // namespace
}  // namespace mirelune
