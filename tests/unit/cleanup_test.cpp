// The partial-file clean-up after a failed download: once per download, in its working
// folder alone, only the download's own regular partial files go, each named once; a
// failed removal has its line and the rest go on; the working folder goes when empty.
#include <algorithm>

#include <gtest/gtest.h>

#include "downloader/working_folder.h"
#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using testing_support::MemoryDownloaderTest;
using testing_support::MemoryFileSystem;

class CleanupTest : public MemoryDownloaderTest {
 protected:
  /// Runs a download that reports the files `reported` (names in the working folder, as
  /// progress reports name them) and fails with "T" after `during` has run.
  std::vector<std::string> failed_download(std::function<void()> during,
                                           std::vector<std::string> reported = {}) {
    factory.fallback.progress.clear();
    for (const std::string& name : reported)
      factory.fallback.progress.push_back(
          Record({{"status", "downloading"}, {"tmpfilename", work_path_of(name)}}));
    factory.fallback.during_download = std::move(during);
    factory.fallback.download_error = "T";
    downloader.download_video("URL", "best", "mp4");
    return out.lines;
  }

  std::string work_path_of(const std::string& name) const { return join_path(work, name); }
  void make_work_file(const std::string& name) { files.add_file(work_path_of(name)); }
  /// The working folder's names, sorted; none when it is gone.
  std::vector<std::string> work_names() const {
    return files.exists(work) ? files.list_folder(work) : std::vector<std::string>{};
  }
  static std::string join_path(const std::string& folder, const std::string& name) {
    return mirelune::join_path(PathStyle::posix, folder, name);
  }

  const std::string work = join_path(folder.path(), working_folder_name("URL"));
};

const char* kHeader = "Downloading with quality: best, format: mp4";

TEST_F(CleanupTest, RemovesOnlyNewFilesEndingInPart) {
  make_work_file("old.part");
  make_work_file("keep.mp4");
  std::vector<std::string> lines = failed_download(
      [&] {
        for (const char* name : {"a.part", "b.mp4", "c.PART", "d.part-Frag1", "e.part.tmp"})
          make_work_file(name);
        files.add_folder(work_path_of("sub"));
        make_work_file("sub/inner.part");
        // Named as the download's own, but in the download folder: the user's.
        folder.make_file("a.part");
      },
      {"a.part", "c.PART", "d.part", "e.part", "old.part", "sub/inner.part"});

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T", "Removed partial file: a.part",
                                      "Download failed: T"}),
            lines);
  EXPECT_EQ((std::vector<std::string>{"b.mp4", "c.PART", "d.part-Frag1", "e.part.tmp", "keep.mp4",
                                      "old.part", "sub"}),
            work_names());
  EXPECT_TRUE(files.exists(work_path_of("sub/inner.part")));
  EXPECT_EQ(std::vector<std::string>{work_path_of("a.part")}, files.removed);
  EXPECT_EQ((std::vector<std::string>{working_folder_name("URL"), "a.part"}), folder.names());
}

TEST_F(CleanupTest, AFailedRemovalHasItsLineAndTheOthersGoOn) {
  files.fail(MemoryFileSystem::Operation::kRemoveFile, work_path_of("a.part"), "Permission denied");
  std::vector<std::string> lines = failed_download(
      [&] {
        make_work_file("a.part");
        make_work_file("b.part");
        // A folder named like a partial file is no file of the download's.
        files.add_folder(work_path_of("a.part-Frag98.part"));
      },
      {"a.part", "b.part"});

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Error cleaning up partial files: cannot remove " +
                                          work_path_of("a.part") + ": Permission denied",
                                      "Removed partial file: b.part", "Download failed: T"}),
            lines);
  EXPECT_EQ((std::vector<std::string>{"a.part", "a.part-Frag98.part"}), work_names());
}

TEST_F(CleanupTest, WorkingFolderGoneDuringDownload) {
  std::vector<std::string> lines = failed_download([&] { files.erase(work); });

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Error cleaning up partial files: cannot list folder " +
                                          work + ": No such file or directory",
                                      "Download failed: T"}),
            lines);
}

TEST_F(CleanupTest, TheWorkingFolderGoesWhenEmpty) {
  failed_download([&] { make_work_file("a.part"); }, {"a.part"});
  EXPECT_FALSE(files.exists(work));
  EXPECT_EQ(std::vector<std::string>{work}, files.removed_folders);
  EXPECT_TRUE(folder.names().empty());
}

TEST_F(CleanupTest, NothingIsTheDownloadsOwnBeforeADownloadBegins) {
  folder.make_file("x.part");
  downloader.cleanup_partial_files();
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(std::vector<std::string>{"x.part"}, folder.names());
}

TEST_F(CleanupTest, EachDownloadTakesItsOwnSnapshot) {
  failed_download([&] { make_work_file("first.part"); }, {"first.part"});
  out.lines.clear();
  make_work_file("foreign.part");

  // Named like its own, but there before it began.
  std::vector<std::string> lines =
      failed_download([&] { make_work_file("second.part"); }, {"second.part", "foreign.part"});

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Removed partial file: second.part", "Download failed: T"}),
            lines);
  EXPECT_EQ(std::vector<std::string>{"foreign.part"}, work_names());
}

TEST_F(CleanupTest, NewFilesNamedAfterNoReportedFileStay) {
  // The metadata record names the final file and the streams of the merge.
  factory.fallback.info = Record({{"filename", work_path_of("T.mp4")}, {"ext", "mp4"}});
  factory.fallback.info["requested_formats"] = Record::array(
      {Record({{"format_id", "1"}, {"ext", "mp4"}}), Record({{"format_id", "2"}, {"ext", "m4a"}})});
  std::vector<std::string> made = {
      "T.mp4.part",    "T.f1.mp4.part",      "T.f1.mp4.part-Frag4.part",
      "T.f2.m4a.part", "installer.iso.part", "U.f1.mp4.part",
      "T.part",        "Tx.mp4.part",        "U.part-Frag1.part"};
  std::vector<std::string> lines = failed_download(
      [&] {
        for (const std::string& name : made) make_work_file(name);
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
            work_names());
}

// The fragment state goes with the partial files; files under the title that the
// download does not name stay.
TEST_F(CleanupTest, TheFragmentStateGoesWithThePartialFiles) {
  factory.fallback.info = Record({{"filename", work_path_of("T.mp4")}, {"ext", "mp4"}});
  factory.fallback.info["requested_formats"] =
      Record::array({Record({{"format_id", "1"}, {"ext", "mp4"}})});
  std::vector<std::string> lines = failed_download([&] {
    for (const char* name :
         {"T.f1.mp4.part", "T.f1.mp4.ytdl", "T.notes.txt", "T.mp4.sha256", "T.zip.part"})
      make_work_file(name);
  });

  EXPECT_EQ(
      (std::vector<std::string>{kHeader, "Download error: T", "Removed partial file: T.f1.mp4.part",
                                "Removed partial file: T.f1.mp4.ytdl", "Download failed: T"}),
      lines);
  EXPECT_EQ((std::vector<std::string>{"T.mp4.sha256", "T.notes.txt", "T.zip.part"}), work_names());
}

}  // namespace
}  // namespace mirelune
