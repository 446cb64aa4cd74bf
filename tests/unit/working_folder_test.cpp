// The working folder of a download and the way its finished file reaches the download
// folder: named after the address, the file moved out under its own name or, when that is
// another file's, under the first free numbered name; the same bytes already there are
// kept as they are. Nothing that was in the download folder changes.
#include "downloader/working_folder.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "downloader/removal.h"
#include "support/downloader_fixture.h"
#include "support/failure.h"

namespace mirelune {
namespace {

using testing_support::MemoryDownloaderTest;
using testing_support::MemoryFileSystem;
using testing_support::MemoryFolder;

TEST(WorkingFolderNameTest, OneAddressOneFolder) {
  const std::string name = working_folder_name("https://example.com/v?id=1");
  // Short, since every path yt-dlp writes holds it.
  EXPECT_EQ(0u, name.rfind(".mrl-", 0));
  EXPECT_EQ(17u, name.size());
  EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789abcdef", 5));
  EXPECT_EQ(name, working_folder_name("https://example.com/v?id=1"));
  // Two spellings of one video are two addresses: they never share a working file.
  EXPECT_NE(name, working_folder_name("https://example.com/v?id=1&x=1"));
}

// Only the exact names the program writes are working folders' and choices' names.
TEST(WorkingFolderNameTest, OnlyTheExactNamesTheProgramWrites) {
  struct {
    const char* name;
    bool working_folder;
    bool choice;
  } cases[] = {
      {".mrl-0123456789ab", true, false},
      {".mirelune-0123456789abcdef", true, false},
      {".mrl-0123456789AB", false, false},
      {".mrl-0123456789a", false, false},
      {".mrl-0123456789abc", false, false},
      {".mrl-0123456789ag", false, false},
      {".mrl-notes", false, false},
      {".mirelune-x", false, false},
      {".mirelune-0123456789ab", false, false},
      {"mrl-0123456789ab", false, false},
      {".mrl-0123456789ab ", false, false},
      {".mirelune-0123456789ABCDEF", false, false},
      {"0123abcd", false, true},
      {"0123ABCD", false, false},
      {"0123abc", false, false},
      {"0123abcde", false, false},
      {"checked", false, false},
      {"", false, false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(row.working_folder, is_working_folder_name(row.name)) << row.name;
    EXPECT_EQ(row.choice, is_choice_folder_name(row.name)) << row.name;
  }
  for (const char* address : {"URL", "https://example.com/v?id=1", ""}) {
    EXPECT_TRUE(is_working_folder_name(working_folder_name(address))) << address;
    EXPECT_TRUE(is_choice_folder_name(choice_folder_name(address, "mp4"))) << address;
  }
}

// A working folder is forsaken only when the program made every entry of it, exactly as it
// makes them, and nothing in it changed for kForsakenAfterSeconds.
TEST(ForsakenWorkingFolderTest, OnlyWhatTheProgramMadeUnchangedForLong) {
  using Kind = platform::EntryStatus::Kind;
  const std::int64_t old = kForsakenAfterSeconds;
  auto file = [&](const char* name, std::int64_t age = kForsakenAfterSeconds) {
    return FolderEntry{name, {Kind::file, false, age}, {}};
  };
  auto folder = [&](const char* name, std::vector<FolderEntry> entries, bool mine = true,
                    std::int64_t age = kForsakenAfterSeconds) {
    return FolderEntry{name, {Kind::folder, mine, age}, std::move(entries)};
  };
  const char* address = ".mrl-0123456789ab";
  const char* choice = "0123abcd";
  struct {
    const char* name;
    FolderEntry entry;
    bool forsaken;
  } cases[] = {
      {"the program's layout",
       folder(address, {folder(choice, {file("T.mp4.part"), file("T.f1.mp4")})}), true},
      {"an earlier version's name",
       folder(".mirelune-0123456789abcdef", {folder(choice, {file("T")})}), true},
      {"empty", folder(address, {}), true},
      {"an empty choice's folder", folder(address, {folder(choice, {})}), true},
      {"a name of another shape", folder(".mrl-notes", {folder(choice, {file("a")})}), false},
      {"an upper-case name", folder(".mrl-0123456789AB", {}), false},
      {"a file beside the choices", folder(address, {folder(choice, {}), file("notes.txt")}),
       false},
      {"a folder of another shape", folder(address, {folder("photos", {file("a.jpg")})}), false},
      {"a deeper folder", folder(address, {folder(choice, {folder("sub", {}, true, old)})}), false},
      {"a link in a choice's folder",
       folder(address, {folder(choice, {FolderEntry{"l", {Kind::other, false, old}, {}}})}), false},
      {"a link as a choice's folder",
       folder(address, {FolderEntry{choice, {Kind::other, false, old}, {}}}), false},
      {"a link under the name", FolderEntry{address, {Kind::other, false, old}, {}}, false},
      {"a file under the name", file(address), false},
      {"open to others (0755, 2775)", folder(address, {}, false), false},
      {"a choice's folder open to others", folder(address, {folder(choice, {}, false)}), false},
      {"a checked file waiting", folder(address, {folder("checked", {file("T.mp4")})}), false},
      {"a file changed lately", folder(address, {folder(choice, {file("T", old - 1)})}), false},
      {"a choice's folder changed lately", folder(address, {folder(choice, {}, true, old - 1)}),
       false},
      {"the folder changed lately", folder(address, {}, true, old - 1), false},
      {"a time in the future", folder(address, {folder(choice, {file("T", -5)})}), false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(row.forsaken, is_forsaken_working_folder(row.entry)) << row.name;
}

TEST(NumberedFileNameTest, TheNumberGoesBeforeTheExtension) {
  struct {
    const char* name;
    unsigned number;
    const char* numbered;
  } cases[] = {
      {"T.mp4", 1, "T (1).mp4"},     {"Morning run.mp4", 12, "Morning run (12).mp4"},
      {"a.b.mkv", 2, "a.b (2).mkv"}, {"T", 3, "T (3)"},
      {".mp3", 1, ".mp3 (1)"},       {"T (1).mp4", 1, "T (1) (1).mp4"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(row.numbered, numbered_file_name(row.name, row.number)) << row.name;
}

TEST(PlaceFinishedFileTest, TheNameTakenDecidesWhereTheFileGoes) {
  using How = PlacedFile::How;
  struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> there;  // name, content ("": a folder)
    How how;
    const char* placed;
  } cases[] = {
      {"free", {}, How::moved, "T.mp4"},
      {"the user's other file", {{"T.mp4", "theirs"}}, How::renamed, "T (1).mp4"},
      {"the same bytes", {{"T.mp4", "video"}}, How::already_there, "T.mp4"},
      {"a folder of that name", {{"T.mp4", ""}}, How::renamed, "T (1).mp4"},
      {"the first numbers taken",
       {{"T.mp4", "a"}, {"T (1).mp4", "b"}, {"T (3).mp4", "c"}},
       How::renamed,
       "T (2).mp4"},
      {"a numbered copy of the same bytes",
       {{"T.mp4", "a"}, {"T (1).mp4", "video"}},
       How::already_there,
       "T (1).mp4"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryFileSystem files;
    MemoryFolder folder(files, "/d");
    MemoryFolder work(files, "/d/.w");
    work.make_file("T.mp4", "video");
    for (const auto& [name, content] : row.there) {
      if (*content == '\0')
        folder.make_folder(name);
      else
        folder.make_file(name, content);
    }

    PlacedFile placed = place_finished_file(files, work.path_of("T.mp4"), "/d");

    EXPECT_EQ(row.how, placed.how);
    EXPECT_EQ(row.placed, placed.name);
    EXPECT_TRUE(work.names().empty());
    EXPECT_EQ("video", files.content_of(folder.path_of(row.placed)));
    for (const auto& [name, content] : row.there)
      if (*content != '\0') {
        EXPECT_EQ(content, files.content_of(folder.path_of(name)));
      }
  }
}

TEST(PlaceFinishedFileTest, ANameTakenDuringTheMoveIsNeverReplaced) {
  MemoryFileSystem files;
  MemoryFolder folder(files, "/d");
  MemoryFolder work(files, "/d/.w");
  work.make_file("T.mp4", "video");
  // Another run finishes first with another video of the same title.
  files.before_move = [&](const std::string&, const std::string& to) {
    if (to == "/d/T.mp4" && !files.exists(to)) files.add_file(to, "another");
  };
  PlacedFile placed = place_finished_file(files, work.path_of("T.mp4"), "/d");
  EXPECT_EQ(PlacedFile::How::renamed, placed.how);
  EXPECT_EQ("another", files.content_of("/d/T.mp4"));
  EXPECT_EQ("video", files.content_of("/d/T (1).mp4"));
}

// The move that never replaces takes the first way the file system has: FUSE exFAT and vfat
// refuse the no-replace rename (EINVAL) and links (EPERM), and there the name is taken by an
// empty file of ours that the file then replaces.
TEST(PlaceFinishedFileTest, EveryFileSystemThatRenamesGetsTheFile) {
  using Step = MemoryFileSystem::MoveStep;
  struct {
    const char* name;
    std::vector<std::pair<Step, int>> refused;
    std::vector<Step> steps;  // for T.mp4 taken, then T (1).mp4 free
  } cases[] = {
      {"a no-replace rename", {}, {Step::kRenameWithoutReplacing, Step::kRenameWithoutReplacing}},
      {"links",
       {{Step::kRenameWithoutReplacing, EINVAL}},
       {Step::kRenameWithoutReplacing, Step::kLink, Step::kRenameWithoutReplacing, Step::kLink,
        Step::kUnlink}},
      {"neither (FUSE exFAT)",
       {{Step::kRenameWithoutReplacing, EINVAL}, {Step::kLink, EPERM}},
       {Step::kRenameWithoutReplacing, Step::kLink, Step::kCreatePlaceholder,
        Step::kRenameWithoutReplacing, Step::kLink, Step::kCreatePlaceholder, Step::kRename}},
      {"neither (ENOSYS, EOPNOTSUPP)",
       {{Step::kRenameWithoutReplacing, ENOSYS}, {Step::kLink, EOPNOTSUPP}},
       {Step::kRenameWithoutReplacing, Step::kLink, Step::kCreatePlaceholder,
        Step::kRenameWithoutReplacing, Step::kLink, Step::kCreatePlaceholder, Step::kRename}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryFileSystem files;
    MemoryFolder folder(files, "/d");
    MemoryFolder work(files, "/d/.w");
    for (const auto& [step, error_number] : row.refused) files.fail_move_step(step, error_number);
    work.make_file("T.mp4", "video");
    folder.make_file("T.mp4", "theirs");

    PlacedFile placed = place_finished_file(files, work.path_of("T.mp4"), "/d");

    EXPECT_EQ(PlacedFile::How::renamed, placed.how);
    EXPECT_EQ("T (1).mp4", placed.name);
    EXPECT_EQ(row.steps, files.move_steps);
    EXPECT_EQ("theirs", files.content_of("/d/T.mp4"));
    EXPECT_EQ("video", files.content_of("/d/T (1).mp4"));
    EXPECT_TRUE(work.names().empty());
    EXPECT_EQ((std::vector<std::string>{".w", "T (1).mp4", "T.mp4"}), folder.names());
  }
}

// Where even the rename onto the name taken fails, the file stays where it was, the failure
// names it, and the name is given back unless another program has put its file there since.
TEST(PlaceFinishedFileTest, WhereNoWayWorksTheFileStaysAndTheNameIsGivenBack) {
  using Step = MemoryFileSystem::MoveStep;
  for (bool taken_meanwhile : {false, true}) {
    SCOPED_TRACE(taken_meanwhile ? "the empty file replaced meanwhile" : "alone");
    MemoryFileSystem files;
    MemoryFolder folder(files, "/d");
    MemoryFolder work(files, "/d/.w");
    files.fail_move_step(Step::kRenameWithoutReplacing, EINVAL);
    files.fail_move_step(Step::kLink, EPERM);
    files.fail_move_step(Step::kRename, EACCES);
    work.make_file("T.mp4", "video");
    files.before_move_step = [&](Step step, const std::string& path) {
      if (taken_meanwhile && step == Step::kRename) files.add_file(path, "");
    };

    EXPECT_EQ("cannot move /d/.w/T.mp4 to /d/T.mp4: Permission denied",
              testing_support::failure_of<std::runtime_error>(
                  [&] { place_finished_file(files, work.path_of("T.mp4"), "/d"); }));

    EXPECT_EQ("video", files.content_of(work.path_of("T.mp4")));
    EXPECT_EQ(taken_meanwhile, files.exists("/d/T.mp4"));
    EXPECT_TRUE(files.moved.empty());
  }
}

class FinishedFileTest : public MemoryDownloaderTest {
 protected:
  FinishedFileTest() {
    factory.fallback.during_download = [this] { work.make_file("T.mp4", "video"); };
  }

  /// The download of "URL", whose run finishes T.mp4 in its working folder.
  Record download() {
    factory.fallback.files = {DownloadedFile{work.path_of("T.mp4"), 3.0}};
    factory.fallback.durations[work.path_of("T.mp4")] = 3.0;
    return downloader.download_video("URL", "best", "mp4");
  }

  MemoryFolder work{files, work_folder};
};

const char* kHeader = "Downloading with quality: best, format: mp4";
const Record kCompleted = {{"success", true},
                           {"message", "Download completed successfully as mp4"}};

TEST_F(FinishedFileTest, WhatTheUserGetsIsSaidInOneLine) {
  struct {
    const char* name;
    const char* there;  // T.mp4 in the download folder; nullptr: none
    const char* line;   // between the header and the completion; nullptr: none
    const char* placed;
  } cases[] = {
      {"free", nullptr, nullptr, "T.mp4"},
      {"another file", "theirs", "Saved as T (1).mp4: T.mp4 is another file already in the folder",
       "T (1).mp4"},
      {"the same video", "video", "Already in the folder with the same content: T.mp4", "T.mp4"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    for (const std::string& name : folder.names())
      if (name != working_folder_name("URL")) files.erase(folder.path_of(name));
    if (row.there) folder.make_file("T.mp4", row.there);

    EXPECT_EQ(kCompleted, download());

    std::vector<std::string> lines = {kHeader};
    if (row.line) lines.push_back(row.line);
    lines.push_back("Download completed successfully");
    EXPECT_EQ(lines, out.lines);
    EXPECT_EQ("video", files.content_of(folder.path_of(row.placed)));
    if (row.there) {
      EXPECT_EQ(row.there, files.content_of(folder.path_of("T.mp4")));
    }
    // The working folder, empty now, is gone.
    EXPECT_FALSE(files.exists(work.path()));
    files.add_folder(work.path());
  }
}

// An earlier run of the download, interrupted after its merge, left the streams: yt-dlp now
// takes the merged file as done, and the streams would stay hidden for good. Everything in
// the working folder is the run's, named by its reports or not: it all goes.
TEST_F(FinishedFileTest, WhatIsLeftOfACompletedDownloadGoes) {
  for (bool foreign : {true, false}) {
    SCOPED_TRACE(foreign ? "with another quality's stream" : "alone");
    out.lines.clear();
    files.add_folder(work.path());
    for (const char* name : {"T.f1.mp4", "T.f2.m4a", "T.f2.m4a.part-Frag3.part"})
      work.make_file(name);
    if (foreign) work.make_file("T.f0.mp4");
    factory.fallback.info = Record({{"filename", work.path_of("T.mp4")}, {"ext", "mp4"}});
    factory.fallback.info["requested_formats"] =
        Record::array({Record({{"format_id", "1"}, {"ext", "mp4"}}),
                       Record({{"format_id", "2"}, {"ext", "m4a"}})});

    EXPECT_EQ(kCompleted, download());

    std::vector<std::string> lines = {kHeader, "Download completed successfully"};
    if (foreign) lines.push_back("Removed partial file: T.f0.mp4");
    for (const char* name : {"T.f1.mp4", "T.f2.m4a", "T.f2.m4a.part-Frag3.part"})
      lines.push_back(std::string("Removed partial file: ") + name);
    EXPECT_EQ(lines, out.lines);
    EXPECT_FALSE(files.exists(work.path()));
    EXPECT_EQ(std::vector<std::string>{"T.mp4"}, folder.names());
    files.erase(folder.path_of("T.mp4"));
  }
}

TEST_F(FinishedFileTest, AFileThatCannotBeMovedFailsTheDownloadAndStaysToBeMoved) {
  files.fail(MemoryFileSystem::Operation::kMoveFile, work.path_of("T.mp4"), "Permission denied");
  const std::string error = "cannot move " + work.path_of("T.mp4") + " to " +
                            folder.path_of("T.mp4") + ": Permission denied";

  EXPECT_EQ(Record({{"success", false}, {"error", error}}), download());

  EXPECT_EQ(
      (std::vector<std::string>{kHeader, "Download error: " + error, "Download failed: " + error}),
      out.lines);
  EXPECT_EQ(std::vector<std::string>{"T.mp4"}, work.names());
  EXPECT_EQ(std::vector<std::string>{working_folder_name("URL")}, folder.names());
}

// A checked file whose last move fails waits in the checked folder, named there by the
// failure; the next run of the address, of another choice, tries to move it out before
// anything else and removes nothing of it: while it still cannot go, it stays, with a line.
TEST_F(FinishedFileTest, ACheckedFileThatCouldNotBeMovedWaitsAndNoRunRemovesIt) {
  const std::string address = folder.path_of(working_folder_name("URL"));
  const std::string waiting = address + "/checked/T.mp4";
  files.fail(MemoryFileSystem::Operation::kMoveFile, waiting, "Permission denied");
  const std::string error =
      "cannot move " + waiting + " to " + folder.path_of("T.mp4") + ": Permission denied";

  EXPECT_EQ(Record({{"success", false}, {"error", error}}), download());

  EXPECT_EQ(
      (std::vector<std::string>{kHeader, "Download error: " + error, "Download failed: " + error}),
      out.lines);
  EXPECT_EQ("video", files.content_of(waiting));
  EXPECT_FALSE(files.exists(work.path()));
  EXPECT_TRUE(files.removed.empty());

  // The next run, at another format, whose own transfer fails at once: the checked file is
  // not its to remove, and the name is still held.
  out.lines.clear();
  factory.fallback = testing_support::FakeExtractorFactory::Script();
  factory.fallback.download_error = "T";

  downloader.download_video("URL", "best", "webm");

  EXPECT_EQ((std::vector<std::string>{"Downloading with quality: best, format: webm",
                                      "Checked file kept for the next run: " + error,
                                      "Download error: T", "Download failed: T"}),
            out.lines);
  EXPECT_EQ("video", files.content_of(waiting));
  EXPECT_TRUE(files.removed.empty());
}

// The next run moves a checked file out under the rules of any finished file: a name taken
// by another file gives a numbered name, the same bytes already there are that video.
TEST_F(FinishedFileTest, AWaitingFileMovesOutAsAnyFinishedFile) {
  struct {
    const char* name;
    const char* there;  // T.mp4 in the download folder; nullptr: none
    const char* line;
    const char* placed;
  } cases[] = {
      {"free", nullptr, "Saved: T.mp4", "T.mp4"},
      {"another file", "theirs", "Saved as T (1).mp4: T.mp4 is another file already in the folder",
       "T (1).mp4"},
      {"the same video", "video", "Already in the folder with the same content: T.mp4", "T.mp4"},
  };
  const std::string waiting = folder.path_of(working_folder_name("URL") + "/checked/T.mp4");
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    files.add_file(waiting, "video");
    if (row.there) folder.make_file("T.mp4", row.there);
    factory.fallback = testing_support::FakeExtractorFactory::Script();
    factory.fallback.download_error = "T";

    downloader.download_video("URL", "best", "webm");

    ASSERT_LE(2u, out.lines.size());
    EXPECT_EQ(row.line, out.lines[1]);
    EXPECT_EQ("video", files.content_of(folder.path_of(row.placed)));
    if (row.there) {
      EXPECT_EQ(row.there, files.content_of(folder.path_of("T.mp4")));
    }
    EXPECT_FALSE(files.exists(folder.path_of(working_folder_name("URL"))));
  }
}

TEST_F(FinishedFileTest, AFolderWithoutLinksOrANoReplaceRenameGetsTheFile) {
  files.fail_move_step(MemoryFileSystem::MoveStep::kRenameWithoutReplacing, EINVAL);
  files.fail_move_step(MemoryFileSystem::MoveStep::kLink, EPERM);

  EXPECT_EQ(kCompleted, download());

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download completed successfully"}), out.lines);
  EXPECT_EQ(std::vector<std::string>{"T.mp4"}, folder.names());
  EXPECT_EQ("video", files.content_of(folder.path_of("T.mp4")));
}

// The download folder's own files stay as they are on every path, whatever they are named.
TEST_F(FinishedFileTest, NothingInTheDownloadFolderIsTouched) {
  const std::vector<std::string> users = {"T.mp4.part", "T.f1.mp4.part", "T.temp.mp4",
                                          "T.mp4.ytdl"};
  for (const std::string& name : users) folder.make_file(name, "mine");
  factory.fallback.progress = {
      Record({{"status", "downloading"}, {"tmpfilename", folder.path_of("T.mp4.part")}})};
  factory.fallback.download_error = "T";

  download();

  // Only the run's own file, in its working folder, goes.
  EXPECT_EQ(std::vector<std::string>{work.path_of("T.mp4")}, files.removed);
  for (const std::string& name : users) EXPECT_EQ("mine", files.content_of(folder.path_of(name)));
}

}  // namespace
}  // namespace mirelune
