// The one rule of a run's own files: exactly the files in the working folder it made or took
// up are its own. Every ending that returns a record removes them all (but a checked file
// that could not be moved), each named once, and the folder with them; taking the folder
// up removes what another choice left and keeps the choice's own for yt-dlp to resume; a
// folder the run refused, and everything outside its folder, is never touched.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "downloader/working_folder.h"
#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using testing_support::MemoryDownloaderTest;
using testing_support::MemoryFileSystem;

const char* kHeader = "Downloading with quality: best, format: mp4";

class CleanupTest : public MemoryDownloaderTest {
 protected:
  /// Every file and folder under the download folder, as paths below it, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> found;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& at,
                                                                           const std::string& as) {
      for (const std::string& name : files.list_folder(at)) {
        std::string path = join_path(PathStyle::posix, at, name);
        std::string shown = as.empty() ? name : as + "/" + name;
        found.push_back(shown);
        if (files.is_folder(path)) walk(path, shown);
      }
    };
    walk(folder.path(), "");
    std::sort(found.begin(), found.end());
    return found;
  }

  const std::string address = working_folder_name("URL");
  const std::string choice = choice_folder_name("best", "mp4");
  const std::string other_choice = choice_folder_name("640x360", "mp4");
};

TEST_F(CleanupTest, EveryEndingLeavesWhatTheRuleSays) {
  const std::string work = address + "/" + choice;
  const std::string other = address + "/" + other_choice;
  struct Row {
    const char* name;
    std::vector<std::string> before;  // files below the download folder
    std::vector<std::string> during;  // files the run makes in its working folder
    const char* error;                // nullptr: the run succeeds
    std::vector<std::string> lines;   // between the header and the last lines
    std::vector<std::string> after;   // tree()
  } rows[] = {
      {"success: the finished file moved, the rest gone",
       {},
       {"T.mp4", "T.f1.mp4", "notes.txt"},
       nullptr,
       {"Download completed successfully", "Removed partial file: T.f1.mp4",
        "Removed partial file: notes.txt"},
       {"T.mp4"}},
      {"failure: every file of the run goes, whatever its name",
       {},
       {"a.part", "b.mp4", "c.PART", "d.part-Frag1", "T.temp.mp4"},
       "T",
       {"Download error: T", "Removed partial file: T.temp.mp4", "Removed partial file: a.part",
        "Removed partial file: b.mp4", "Removed partial file: c.PART",
        "Removed partial file: d.part-Frag1"},
       {}},
      {"the user's files beside the working folder stay",
       {"a.part", "T.mp4.part", "T.temp.mp4"},
       {"a.part"},
       "T",
       {"Download error: T", "Removed partial file: a.part"},
       {"T.mp4.part", "T.temp.mp4", "a.part"}},
      {"no folder is a file of the run's: it stays, and the working folder with it",
       {},
       {"a.part", "sub/inner.part"},
       "T",
       {"Download error: T", "Removed partial file: a.part"},
       {address, work, work + "/sub", work + "/sub/inner.part"}},
      {"an interrupted run of the choice left files: taken up, then gone at the end",
       {work + "/T.f1.mp4.part", work + "/T.mp4"},
       {},
       "T",
       {"Download error: T", "Removed partial file: T.f1.mp4.part", "Removed partial file: T.mp4"},
       {}},
      {"another choice's folder goes before the run",
       {other + "/T.mp4", other + "/T.f1.mp4.part"},
       {},
       "T",
       {"Removed partial file: T.f1.mp4.part", "Removed partial file: T.mp4", "Download error: T"},
       {}},
      {"a file of the address folder's older layout goes before the run",
       {address + "/T.mp4"},
       {},
       "T",
       {"Removed partial file: T.mp4", "Download error: T"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    for (const std::string& name : row.before) folder.make_file(name);
    factory.fallback = testing_support::FakeExtractorFactory::Script();
    factory.fallback.during_download = [&] {
      for (const std::string& name : row.during) files.add_file(work_path(name), "data");
    };
    if (row.error) {
      factory.fallback.download_error = row.error;
    } else {
      factory.fallback.files = {DownloadedFile{work_path("T.mp4"), std::nullopt}};
      factory.fallback.durations[work_path("T.mp4")] = 3.0;
    }

    downloader.download_video("URL", "best", "mp4");

    std::vector<std::string> lines = {kHeader};
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    if (row.error) lines.push_back(std::string("Download failed: ") + row.error);
    EXPECT_EQ(lines, out.lines);
    EXPECT_EQ(row.after, tree());
  }
}

// Whether a finished file is the run's never depends on how a path is spelled: the download
// folder's and the reported path's, however written, name the working folder or not. One
// elsewhere fails the download, named as reported, and stays where it is.
TEST_F(CleanupTest, TheRunsFileIsKnownHoweverItsPathIsSpelled) {
  const std::string work = address + "/" + choice;
  struct {
    const char* download_path;  // as given
    std::string reported;       // the finished file, as the extractor reports it
    bool moved;                 // into the download folder; otherwise it fails and stays
  } rows[] = {
      {"/downloads", "/downloads/" + work + "/T.mp4", true},
      {"/downloads/.", "/downloads/" + work + "/T.mp4", true},
      {"/downloads/", "/downloads//" + work + "/./T.mp4", true},
      {"/x/../downloads", "/downloads/x/../" + work + "/T.mp4", true},
      {"downloads/../downloads", "/work/../downloads/" + work + "/T.mp4", true},
      {"/downloads", "/downloads/T.mp4", false},
      {"/downloads", "/elsewhere/" + work + "/T.mp4", false},
  };
  files.working_folder = "/";
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.download_path) + " " + row.reported);
    out.lines.clear();
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    files.erase("/elsewhere");
    files.add_folder("/x");
    files.add_folder("/work");
    downloader.set_download_path(row.download_path);
    factory.fallback = testing_support::FakeExtractorFactory::Script();
    factory.fallback.during_download = [&] { files.add_file(row.reported, "video"); };
    factory.fallback.files = {DownloadedFile{row.reported, std::nullopt}};
    factory.fallback.durations[row.reported] = 3.0;

    files.moved.clear();

    Record result = downloader.download_video("URL", "best", "mp4");

    if (row.moved)
      EXPECT_EQ(Record({{"success", true}, {"message", "Download completed successfully as mp4"}}),
                result);
    else
      EXPECT_EQ(Record({{"success", false},
                        {"error",
                         "the downloaded file was written outside the working folder and is "
                         "left where it is: " +
                             row.reported}}),
                result);
    EXPECT_EQ(row.moved, !files.moved.empty());
    EXPECT_EQ("video", files.content_of(row.moved ? folder.path_of("T.mp4") : row.reported));
    EXPECT_FALSE(files.exists(folder.path_of(address)));
  }
}

TEST_F(CleanupTest, AFailedRemovalHasItsLineAndTheOthersGoOn) {
  files.fail(MemoryFileSystem::Operation::kRemoveFile, work_path("a.part"), "Permission denied");
  factory.fallback.during_download = [&] {
    files.add_file(work_path("a.part"));
    files.add_file(work_path("b.part"));
  };
  factory.fallback.download_error = "T";

  downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Error cleaning up partial files: cannot remove " +
                                          work_path("a.part") + ": Permission denied",
                                      "Removed partial file: b.part", "Download failed: T"}),
            out.lines);
  EXPECT_EQ(std::vector<std::string>{"a.part"}, files.list_folder(work_folder));
}

// A working folder the run refused (a link, another user's) is none of its own: the run
// fails with the refusal, no clean-up line, nothing removed, not even an empty folder.
class RefusedFolderTest : public CleanupTest {
 protected:
  void expect_left_alone(const std::string& refused) {
    files.add_file(join_path(PathStyle::posix, refused, "x.part"));
    files.fail(MemoryFileSystem::Operation::kCreateFolder, refused, "it belongs to another user");

    Record result = downloader.download_video("URL", "best", "mp4");

    const std::string error = "cannot create folder " + refused + ": it belongs to another user";
    EXPECT_EQ((std::vector<std::string>{kHeader, "Download failed: " + error}), out.lines);
    EXPECT_EQ(Record({{"success", false}, {"error", error}}), result);
    EXPECT_TRUE(files.removed.empty());
    EXPECT_TRUE(files.removed_folders.empty());
    EXPECT_TRUE(files.exists(join_path(PathStyle::posix, refused, "x.part")));
  }
};

TEST_F(RefusedFolderTest, TheAddressFolder) { expect_left_alone(folder.path_of(address)); }

TEST_F(RefusedFolderTest, TheChoiceFolder) { expect_left_alone(work_folder); }

// Another choice's folder that is not the user's own is not taken up: it stays whole.
TEST_F(CleanupTest, AnotherChoicesFolderThatIsNotOursStays) {
  const std::string other = join_path(PathStyle::posix, folder.path_of(address), other_choice);
  files.add_file(join_path(PathStyle::posix, other, "T.mp4"));
  files.fail(MemoryFileSystem::Operation::kCreateFolder, other, "it is a symbolic link");
  factory.fallback.download_error = "T";

  downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T", "Download failed: T"}),
            out.lines);
  EXPECT_EQ((std::vector<std::string>{address, address + "/" + other_choice,
                                      address + "/" + other_choice + "/T.mp4"}),
            tree());
}

// A working folder of another address that nothing changed for kForsakenAfterSeconds is
// one no run will take up: a download into the same folder removes it. One changed since,
// or not the user's own, stays whole.
TEST_F(CleanupTest, AForsakenWorkingFolderOfAnotherAddressGoes) {
  struct {
    const char* name;
    const char* fresh;  // the entry changed lately, below the other address's folder
    bool theirs;        // the folder is another user's
    bool stays;
    const char* earlier_name = nullptr;  // a working folder named as earlier versions did
  } rows[] = {
      {"nothing changed for long", nullptr, false, false},
      {"a file changed lately", "c/T.mp4.part", false, true},
      {"its choice's folder changed lately", "c", false, true},
      {"another user's", nullptr, true, true},
      {"an earlier version's", nullptr, false, false, ".mirelune-0123456789abcdef"},
      {"an earlier version's changed lately", "T.mp4", false, true, ".mirelune-0123456789abcdef"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    const std::string other =
        row.earlier_name ? row.earlier_name : working_folder_name(std::string("other ") + row.name);
    const std::vector<std::string> entries = {"", "/c", "/c/T.mp4.part", "/T.mp4"};
    folder.make_file(other + "/c/T.mp4.part");
    folder.make_file(other + "/T.mp4");
    for (const std::string& entry : entries)
      files.ages[folder.path_of(other + entry)] = kForsakenAfterSeconds;
    if (row.fresh) files.ages[folder.path_of(other + "/" + row.fresh)] = kForsakenAfterSeconds - 1;
    if (row.theirs)
      files.fail(MemoryFileSystem::Operation::kCreateFolder, folder.path_of(other),
                 "it belongs to another user");
    factory.fallback.download_error = "T";

    downloader.download_video("URL", "best", "mp4");

    std::vector<std::string> left;
    if (row.stays) left = {other, other + "/T.mp4", other + "/c", other + "/c/T.mp4.part"};
    EXPECT_EQ(left, tree());
  }
}

TEST_F(CleanupTest, NothingIsTheDownloadsOwnBeforeADownloadBegins) {
  folder.make_file("x.part");
  downloader.cleanup_partial_files();
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(std::vector<std::string>{"x.part"}, folder.names());
}

TEST_F(CleanupTest, WorkingFolderGoneDuringDownload) {
  factory.fallback.during_download = [&] { files.erase(folder.path_of(address)); };
  factory.fallback.download_error = "T";

  downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Error cleaning up partial files: cannot list folder " +
                                          work_folder + ": No such file or directory",
                                      "Error cleaning up partial files: cannot remove " +
                                          work_folder + ": No such file or directory",
                                      "Error cleaning up partial files: cannot remove " +
                                          folder.path_of(address) + ": No such file or directory",
                                      "Download failed: T"}),
            out.lines);
}

}  // namespace
}  // namespace mirelune
