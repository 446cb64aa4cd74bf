// The download on a file system that writes paths as Windows does and compares names without
// letter case: a path's spelling (case, '/' or '\', a trailing separator) never decides what
// is the run's own file, nor whether a name in the download folder is taken.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/upper_case.h"
#include "downloader/working_folder.h"
#include "support/downloader_fixture.h"
#include "support/failure.h"

namespace mirelune {
namespace {

using testing_support::FakeExtractorFactory;
using testing_support::MemoryFileSystem;
using testing_support::MemoryFolder;

const char* kHeader = "Downloading with quality: best, format: mp4";

// `path` with each '\' written '/'.
std::string with_slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

class WindowsNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { downloader.set_download_path(folder.path()); }

  /// A run that makes T.mp4 at `made` and reports it finished at `reported`, or fails
  /// with "T" when `fails`, having made each of `unfinished` in its working folder.
  void script_run(const std::string& made, const std::string& reported, bool fails = false,
                  std::vector<std::string> unfinished = {}) {
    factory.fallback = FakeExtractorFactory::Script();
    factory.fallback.during_download = [=, this] {
      if (!made.empty()) files.add_file(made, "video");
      for (const std::string& name : unfinished) files.add_file(work_path(name), "part");
    };
    if (fails) {
      factory.fallback.download_error = "T";
      return;
    }
    factory.fallback.files = {DownloadedFile{reported, std::nullopt}};
    factory.fallback.durations[reported] = 3.0;
  }

  std::string work_path(const std::string& name) const {
    return join_path(PathStyle::windows, work_folder, name);
  }

  FakeExtractorFactory factory;
  testing_support::CaptureOutput out;
  MemoryFileSystem files{PathStyle::windows};
  MemoryFolder folder{files, "C:\\Users\\user\\Downloads"};
  YouTubeDownloader downloader{factory, files, out};
  const std::string work_folder =
      testing_support::working_folder_of(PathStyle::windows, folder.path());
};

// What the tests below stand on: the in-memory file system answers as Windows does.
TEST_F(WindowsNamesTest, TheFileSystemWritesAndComparesNamesAsWindows) {
  EXPECT_EQ(PathStyle::windows, files.path_style());
  EXPECT_EQ("C:\\work\\dl", files.absolute_path("dl"));
  EXPECT_EQ("C:\\dl", files.absolute_path("\\dl"));
  EXPECT_EQ("ffmpeg.exe", files.executable_name("ffmpeg"));
  EXPECT_TRUE(files.file_name_limit().in_utf16_units);
  folder.make_file("T.mp4", "video");
  EXPECT_EQ("video", files.content_of("c:/USERS/user/downloads/t.MP4"));
  EXPECT_EQ(folder.path(), files.resolved_folder("c:\\users\\USER\\x\\..\\Downloads\\"));
  folder.make_file("U.mp4");
  EXPECT_FALSE(files.move_file_without_replacing(folder.path_of("U.mp4"), folder.path_of("t.MP4")));
  files.erase(folder.path_of("u.MP4"));
  files.add_file(folder.path_of("t.mp4.PART"));
  EXPECT_EQ((std::vector<std::string>{"T.mp4", "t.mp4.PART"}), folder.names());
  EXPECT_EQ("cannot remove " + folder.path_of("x") + ": The system cannot find the file specified",
            testing_support::failure_of<std::runtime_error>(
                [&] { files.remove_file(folder.path_of("x")); }));
}

TEST_F(WindowsNamesTest, TheFinishedFileReachesTheFolderHoweverItsPathIsSpelled) {
  struct {
    const char* name;
    std::string download_path;  // as given
    std::string reported;       // the finished file, as the extractor reports it
  } rows[] = {
      {"as the system writes it", "C:\\Users\\user\\Downloads", work_path("T.mp4")},
      {"reported in other letter case", "C:\\Users\\user\\Downloads",
       ordinal_upper_case(work_folder) + "\\T.mp4"},
      {"reported with '/'", "C:\\Users\\user\\Downloads", with_slashes(work_path("T.mp4"))},
      {"the folder in other case with a trailing '\\'", "c:\\users\\USER\\downloads\\",
       work_path("T.mp4")},
      {"the folder with '/'", "C:/Users/user/Downloads/", with_slashes(work_path("T.mp4"))},
      {"the folder relative", "Downloads", work_path("T.mp4")},
  };
  files.current_folder = "C:\\Users\\user";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    downloader.set_download_path(row.download_path);
    script_run(row.reported, row.reported);

    Record result = downloader.download_video("URL", "best", "mp4");

    EXPECT_EQ(Record({{"success", true}, {"message", "Download completed successfully as mp4"}}),
              result);
    EXPECT_EQ((std::vector<std::string>{kHeader, "Download completed successfully"}), out.lines);
    // The working folder went, with the address's.
    EXPECT_EQ(std::vector<std::string>{"T.mp4"}, folder.names());
    EXPECT_EQ("video", files.content_of(folder.path_of("T.mp4")));
  }
}

// A file reported outside the working folder is no file of the run's, however near its
// spelling is: the download fails, naming it as reported, and it stays where it is.
TEST_F(WindowsNamesTest, AFileOutsideTheWorkingFolderStays) {
  const std::string outside = folder.path_of("T.mp4");
  script_run(outside, ordinal_upper_case(outside));

  EXPECT_EQ(Record({{"success", false},
                    {"error",
                     "the downloaded file was written outside the working folder and is left "
                     "where it is: " +
                         ordinal_upper_case(outside)}}),
            downloader.download_video("URL", "best", "mp4"));

  EXPECT_TRUE(files.moved.empty());
  EXPECT_TRUE(files.removed.empty());
  EXPECT_EQ(std::vector<std::string>{"T.mp4"}, folder.names());
}

TEST_F(WindowsNamesTest, ANameThatDiffersOnlyInCaseIsTaken) {
  struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> there;  // name, content
    const char* line;    // between the header and the completion
    const char* placed;  // where the video is, as listed
  } rows[] = {
      {"another file",
       {{"t.MP4", "theirs"}},
       "Saved as T (1).mp4: T.mp4 is another file already in the folder",
       "T (1).mp4"},
      {"and its first number",
       {{"t.MP4", "theirs"}, {"t (1).Mp4", "also theirs"}},
       "Saved as T (2).mp4: T.mp4 is another file already in the folder",
       "T (2).mp4"},
      {"the same video",
       {{"t.MP4", "video"}},
       "Already in the folder with the same content: T.mp4",
       "t.MP4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    out.lines.clear();
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    std::vector<std::string> listed = {row.placed};
    for (const auto& [name, content] : row.there) {
      folder.make_file(name, content);
      if (name != std::string(row.placed)) listed.push_back(name);
    }
    std::sort(listed.begin(), listed.end());
    script_run(work_path("T.mp4"), work_path("T.mp4"));

    EXPECT_EQ(true, downloader.download_video("URL", "best", "mp4")["success"]);

    EXPECT_EQ((std::vector<std::string>{kHeader, row.line, "Download completed successfully"}),
              out.lines);
    EXPECT_EQ(listed, folder.names());
    EXPECT_EQ("video", files.content_of(folder.path_of(row.placed)));
    for (const auto& [name, content] : row.there)
      if (name != std::string(row.placed)) {
        EXPECT_EQ(content, files.content_of(folder.path_of(name)));
      }
  }
}

// The one rule of the run's own files removes what is in its working folder and nothing
// beside it, also the user's files of the same names in other case and those the run
// reports in the download folder, however the download folder is spelled.
TEST_F(WindowsNamesTest, OnlyTheWorkingFoldersFilesGo) {
  const std::vector<std::string> users = {"a.part", "T.MP4.PART", "t.temp.mp4"};
  const std::string spellings[] = {"C:\\Users\\user\\Downloads", "c:\\USERS\\user\\downloads\\",
                                   "C:/Users/User/Downloads/"};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    out.lines.clear();
    for (const std::string& name : folder.names()) files.erase(folder.path_of(name));
    for (const std::string& name : users) folder.make_file(name, "mine");
    downloader.set_download_path(spelling);
    script_run("", "", true, {"A.PART", "T.mp4.part", "T.temp.mp4"});
    factory.fallback.progress = {
        Record({{"status", "downloading"}, {"tmpfilename", folder.path_of("t.mp4.part")}})};

    EXPECT_EQ(Record({{"success", false}, {"error", "T"}}),
              downloader.download_video("URL", "best", "mp4"));

    EXPECT_EQ(
        (std::vector<std::string>{kHeader, "Download error: T", "Removed partial file: A.PART",
                                  "Removed partial file: T.mp4.part",
                                  "Removed partial file: T.temp.mp4", "Download failed: T"}),
        out.lines);
    EXPECT_EQ((std::vector<std::string>{"T.MP4.PART", "a.part", "t.temp.mp4"}), folder.names());
    for (const std::string& name : users) EXPECT_EQ("mine", files.content_of(folder.path_of(name)));
  }
}

// A failure is worded as the Windows platform words it, with the path as it was given.
TEST_F(WindowsNamesTest, AFailedRemovalIsWordedAsOnWindows) {
  files.fail(MemoryFileSystem::Operation::kRemoveFile, work_path("a.part"), "Access is denied");
  script_run("", "", true, {"a.part", "b.part"});

  downloader.download_video("URL", "best", "mp4");

  EXPECT_EQ((std::vector<std::string>{kHeader, "Download error: T",
                                      "Error cleaning up partial files: cannot remove " +
                                          work_path("a.part") + ": Access is denied",
                                      "Removed partial file: b.part", "Download failed: T"}),
            out.lines);
  EXPECT_EQ(std::vector<std::string>{"a.part"}, files.list_folder(work_folder));
}

}  // namespace
}  // namespace mirelune
