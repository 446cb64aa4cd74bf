// The one rule of a run's own files: exactly the files in the working folder it made or took
// up are its own. Every ending that returns a record removes them all (but a checked file
// that could not be moved), each named once, and the folder with them; taking the folder
// up removes what another choice left and keeps the choice's own for yt-dlp to resume; a
// folder the run refused, and everything outside its folder, is never touched.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "downloader/removal.h"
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
  files.current_folder = "/";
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

// The address's folder there already but open to others (a copy of a shared folder, setgid
// 2775) is not as the program makes it: refused as it is, nothing in it removed or changed.
TEST_F(CleanupTest, TheAddressFolderOpenToOthersIsRefusedAsItIs) {
  const std::string refused = folder.path_of(address);
  folder.make_file(address + "/" + choice + "/T.mp4.part");
  folder.make_file(address + "/" + other_choice + "/T.mp4.part");
  files.not_private[refused] = "it is open to other users (mode 2775)";

  Record result = downloader.download_video("URL", "best", "mp4");

  const std::string error =
      "cannot create folder " + refused + ": it is open to other users (mode 2775)";
  EXPECT_EQ((std::vector<std::string>{kHeader, "Download failed: " + error}), out.lines);
  EXPECT_EQ(Record({{"success", false}, {"error", error}}), result);
  EXPECT_TRUE(files.removed.empty());
  EXPECT_TRUE(files.removed_folders.empty());
  std::vector<std::string> left = {
      address, address + "/" + choice, address + "/" + choice + "/T.mp4.part",
      address + "/" + other_choice, address + "/" + other_choice + "/T.mp4.part"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, tree());
}

// In the address's folder, only what the program makes for another choice goes: a folder
// shaped as a choice's that is not the user's own, a link named as one, a folder of another
// name, and the checked folder stay whole.
TEST_F(CleanupTest, WhatIsNotAnotherChoicesStays) {
  const std::string other = address + "/" + other_choice;
  const std::string theirs = address + "/" + choice_folder_name("360", "webm");
  const std::string link = address + "/" + choice_folder_name("480", "mkv");
  folder.make_file(other + "/T.mp4");
  files.not_private[folder.path_of(other)] = "it belongs to another user";
  folder.make_file(theirs + "/T.webm");
  files.not_private[folder.path_of(theirs)] = "it is open to other users (mode 2775)";
  files.add_other(folder.path_of(link));
  folder.make_file(address + "/notes/a.txt");
  folder.make_file(address + "/checked/V.mp4");
  files.fail(MemoryFileSystem::Operation::kMoveFile, folder.path_of(address + "/checked/V.mp4"),
             "Permission denied");
  factory.fallback.download_error = "T";

  downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ((std::vector<std::string>{kHeader,
                                      "Checked file kept for the next run: cannot move " +
                                          folder.path_of(address + "/checked/V.mp4") + " to " +
                                          folder.path_of("V.mp4") + ": Permission denied",
                                      "Download error: T", "Download failed: T"}),
            out.lines);
  std::vector<std::string> left = {address,
                                   address + "/checked",
                                   address + "/checked/V.mp4",
                                   address + "/notes",
                                   address + "/notes/a.txt",
                                   other,
                                   other + "/T.mp4",
                                   theirs,
                                   theirs + "/T.webm",
                                   link};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, tree());
  EXPECT_TRUE(files.removed.empty());
}

// A working folder of another address is taken for forsaken only when the program made all of
// it (is_forsaken_working_folder) and no run holds its lock; the lock is held while it goes.
// Anything else stays whole.
TEST_F(CleanupTest, AForsakenWorkingFolderOfAnotherAddressGoes) {
  const std::string c = choice_folder_name("720", "mp4");
  struct {
    const char* name;
    std::string other;                 // the working folder's name
    std::vector<std::string> entries;  // the files below it
    bool stays;
    std::function<void(MemoryFileSystem& fs, const std::string& path)> given = nullptr;
  } rows[] = {
      {"nothing changed for long",
       working_folder_name("a"),
       {c + "/T.mp4.part", c + "/T.f1.mp4"},
       false},
      {"an earlier version's", ".mirelune-0123456789abcdef", {c + "/T.mp4.part"}, false},
      {"empty", working_folder_name("b"), {}, false},
      {"a run holds its lock",
       working_folder_name("c"),
       {c + "/T.mp4.part"},
       true,
       [](MemoryFileSystem& fs, const std::string& path) {
         fs.held_locks.insert("/downloads " + file_name_of(PathStyle::posix, path));
       }},
      {"a file changed lately",
       working_folder_name("d"),
       {c + "/T.mp4.part"},
       true,
       [&](MemoryFileSystem& fs, const std::string& path) {
         fs.ages[path + "/" + c + "/T.mp4.part"] = kForsakenAfterSeconds - 1;
       }},
      {"another user's",
       working_folder_name("e"),
       {c + "/T.mp4.part"},
       true,
       [](MemoryFileSystem& fs, const std::string& path) {
         fs.not_private[path] = "it belongs to another user";
       }},
      {"a name of another shape", ".mrl-notes", {c + "/a.txt"}, true},
      {"a file of another shape", working_folder_name("f"), {"notes.txt"}, true},
      {"a folder of another shape", working_folder_name("g"), {"photos/a.jpg"}, true},
      {"a deeper folder", working_folder_name("h"), {c + "/sub/a.jpg"}, true},
      {"a checked file", working_folder_name("i"), {c + "/T.mp4.part", "checked/T.mp4"}, true},
      {"a link in a choice's folder",
       working_folder_name("j"),
       {c + "/T.mp4.part"},
       true,
       [&](MemoryFileSystem& fs, const std::string& path) {
         fs.add_other(path + "/" + c + "/link");
         fs.ages[path + "/" + c + "/link"] = kForsakenAfterSeconds;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    files.held_locks.clear();
    files.locks_taken.clear();
    const std::string path = folder.path_of(row.other);
    folder.make_folder(row.other);
    for (const std::string& entry : row.entries) folder.make_file(row.other + "/" + entry);
    std::function<void(const std::string&)> age = [&](const std::string& at) {
      files.ages[at] = kForsakenAfterSeconds;
      if (files.is_folder(at))
        for (const std::string& name : files.list_folder(at)) age(at + "/" + name);
    };
    age(path);
    if (row.given) row.given(files, path);
    std::vector<std::string> before = tree();
    factory.fallback.download_error = "T";

    downloader.download_video("URL", "best", "mp4");

    EXPECT_EQ(row.stays ? before : std::vector<std::string>{}, tree());
    EXPECT_TRUE(files.taken_locks.empty());
  }
}

// The lock is tried for the folder it is about, and released before the run goes on.
TEST_F(CleanupTest, TheLockOfTheWorkingFolderIsTriedWithoutWaiting) {
  const std::string other = working_folder_name("other");
  folder.make_file(other + "/" + other_choice + "/T.mp4.part");
  folder.make_file(".mrl-notes/a.txt");
  factory.fallback.download_error = "T";

  downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ(std::vector<std::string>{"/downloads " + other}, files.locks_taken);
  EXPECT_TRUE(files.taken_locks.empty());
}

TEST_F(CleanupTest, NothingIsTheDownloadsOwnBeforeADownloadBegins) {
  folder.make_file("x.part");
  downloader.cleanup_partial_files("");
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
