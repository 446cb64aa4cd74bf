// The Windows side of the platform layer, against the real file system.
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "downloader/youtube_downloader.h"
#include "platform/native_files.h"
#include "platform/process_environment.h"
#include "platform/windows_text.h"
#include "support/temp_folder.h"
#include "support/windows_files.h"

namespace mirelune {
namespace {

using TempFolder = testing_support::NonAsciiTempFolder;

// Runs `action` on `path` and gives the text of the runtime_error it throws. Without a throw it
// gives "(no failure)", so a comparison with an expected message fails and shows why. Other
// exception types pass through. The parameter is a plain function pointer returning nothing: a
// function with another signature is wrapped in a lambda without captures.
std::string failure_text(void (*action)(const std::string&), const std::string& path) {
  try {
    action(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(WindowsPlatform, LineEndAndSeparators) {
  EXPECT_STREQ("\r\n", platform::line_end());
  EXPECT_EQ('\\', platform::path_separator());
  EXPECT_TRUE(platform::is_path_separator('/'));
  EXPECT_TRUE(platform::is_path_separator('\\'));
  EXPECT_EQ("yt-dlp.exe", platform::executable_name("yt-dlp"));
}

// A folder that ends in either separator gets no second one, and an empty folder gives the name
// alone: "" + "x.part" stays the relative "x.part" rather than "\x.part" at the drive's root.
TEST(WindowsPlatform, JoinPathAddsABackslashOnlyWhenNeeded) {
  struct {
    const char* folder;
    const char* name;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\me", "Downloads", "C:\\Users\\me\\Downloads"},
      {"C:\\Users\\me\\", "Downloads", "C:\\Users\\me\\Downloads"},
      {"C:/Users/me/", "Downloads", "C:/Users/me/Downloads"},
      {"C:\\", "x.part", "C:\\x.part"},
      {"", "x.part", "x.part"},
      {"D:\\Vidéos", "東京.mp4", "D:\\Vidéos\\東京.mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, platform::join_path(c.folder, c.name)) << c.folder << " + " << c.name;
}

TEST(WindowsPlatform, ExecutableFolderHoldsTheRunningProgram) {
  std::string folder = platform::executable_folder();
  // Ties the test to the name of the test program: renaming the binary breaks this line.
  EXPECT_TRUE(platform::is_regular_file(platform::join_path(folder, "mirelune_tests.exe")))
      << folder;
  // Both exist, yet neither is a regular file: a folder, and the null device, which Windows finds
  // under this name in whatever folder is current.
  EXPECT_FALSE(platform::is_regular_file(folder));
  EXPECT_FALSE(platform::is_regular_file("NUL"));
}

TEST(WindowsPlatform, FfmpegIsFoundBesideTheExecutable) {
  std::string ffmpeg = platform::join_path(platform::executable_folder(), "ffmpeg.exe");
  // An ASSERT, because the test goes on to write and then remove this very file in the program's
  // real folder: one that was there already would be lost.
  ASSERT_FALSE(testing_support::exists(ffmpeg)) << "leftover " << ffmpeg;
  platform::RealFileSystem files;
  // Asked before the file exists, so that the find below can only be owed to the file written in
  // between.
  EXPECT_EQ(std::nullopt, _get_ffmpeg_path(files));
  testing_support::write_file(ffmpeg, "MZ");
  std::optional<std::string> found = _get_ffmpeg_path(files);
  platform::remove_file(ffmpeg);
  EXPECT_EQ(ffmpeg, found);
}

TEST(WindowsPlatform, HomeFolderIsTheUsersProfile) {
  std::string home = platform::home_folder();
  ASSERT_FALSE(home.empty());
  DWORD attributes = ::GetFileAttributesW(platform::to_wide(home).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so the next check alone
  // would pass for a missing folder.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes) << home;
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << home;
}

TEST(WindowsPlatform, AbsolutePathIsMadeAgainstTheWorkingFolder) {
  wchar_t cwd[MAX_PATH];
  // The call returns the length without the final zero, which is just what the wstring needs; the
  // buffer is filled before the string is constructed from it.
  std::string working = platform::to_utf8(std::wstring(cwd, ::GetCurrentDirectoryW(MAX_PATH, cwd)));
  EXPECT_EQ(platform::join_path(working, "a\\b"), platform::absolute_path("a\\b"));
  EXPECT_EQ("C:\\x\\y", platform::absolute_path("C:\\x\\y"));
}

TEST(WindowsPlatform, CreateFolderTreeMakesEveryMissingFolderUnderItsExactName) {
  TempFolder temp;
  struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"backslashes", temp / "Vidéos\\東京\\Grüße"},
      {"slashes and a final separator", temp / "a/b/c/"},
      {"doubled separators", temp / "d\\\\e"},
      {"long form", "\\\\?\\" + (temp / "f\\g")},
  };
  for (const auto& c : cases) {
    platform::create_folder_tree(c.path);
    platform::create_folder_tree(c.path);  // existing: accepted
    DWORD attributes = ::GetFileAttributesW(platform::to_wide(c.path).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << c.name;
  }
  // Reads the name back from the disk, so the folder is checked by its stored name and not only by
  // a lookup through the same conversion that made it.
  std::vector<std::string> names = platform::list_folder(temp / "Vidéos");
  EXPECT_EQ(std::vector<std::string>{"東京"}, names);
  platform::create_folder_tree("C:\\");  // a drive's root is there already
}

TEST(WindowsPlatform, CreateFolderTreeFailsOnAFileInTheWay) {
  TempFolder temp;
  testing_support::write_file(temp / "file", "x");
  std::string path = temp / "file\\sub";
  // The message names the whole path asked for, not the part in the way: here "file\sub", though
  // the obstacle is "file". With the file as the last part, below, it is refused in the same
  // words.
  EXPECT_EQ("cannot create folder " + path + ": Not a directory",
            failure_text(platform::create_folder_tree, path));
  EXPECT_EQ("cannot create folder " + (temp / "file") + ": Not a directory",
            failure_text(platform::create_folder_tree, temp / "file"));
}

TEST(WindowsPlatform, CreateFolderTreeRefusesADeviceNameAnywhereAndMakesNothing) {
  TempFolder temp;
  // Windows reserves these names in upper or lower case, with an extension ("Aux.txt"), with a
  // superscript digit ("lpt²") and with a trailing space or period, which it drops.
  for (std::string part : {"NUL", "con", "Aux.txt", "COM1", "lpt²", "PRN ", "NUL.", "com9.x",
                           "CONIN$", "conout$.txt"}) {
    for (std::string path : {temp / ("new\\" + part), temp / ("new\\" + part + "\\sub")}) {
      EXPECT_EQ("cannot create folder " + path + ": reserved device name",
                failure_text(platform::create_folder_tree, path));
    }
  }
  EXPECT_EQ("cannot create folder \\\\.\\NUL\\x: reserved device name",
            failure_text(platform::create_folder_tree, "\\\\.\\NUL\\x"));
  // Not even "new", the harmless parent in each path, may be there: the whole path has to be
  // checked before the first folder is made.
  EXPECT_EQ(std::vector<std::string>{}, platform::list_folder(temp.path()));
}

// yt-dlp rewrites a folder name that ends in white space to end in "#", and would write
// into another folder: refused anywhere in the path, also where Windows drops the spaces
// and periods after it, and nothing is made.
TEST(WindowsPlatform, CreateFolderTreeRefusesANameThatYtDlpWouldRewriteAndMakesNothing) {
  TempFolder temp;
  for (std::string part : {"dl\u3000", "dl\u00a0", "dl\u2028", "dl\u3000 ", "dl\u00a0. "}) {
    for (std::string path : {temp / ("new\\" + part + "\\sub"), temp / ("new\\" + part),
                             "\\\\?\\" + (temp / ("new\\" + part))}) {
      EXPECT_EQ("cannot create folder " + path + ": folder name ending in a space or a period",
                failure_text(platform::create_folder_tree, path));
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, platform::list_folder(temp.path()));
  // White space inside a name, and an ASCII space that Windows drops, are no rewrite.
  platform::create_folder_tree(temp / "a\u3000b\\dl ");
  EXPECT_EQ(std::vector<std::string>{"a\u3000b"}, platform::list_folder(temp.path()));
  EXPECT_EQ(std::vector<std::string>{"dl"}, platform::list_folder(temp / "a\u3000b"));
}

TEST(WindowsPlatform, FilesPastTheOldPathLimit) {
  TempFolder temp;
  // The loop counts UTF-8 bytes, but Windows counts its limit of 260 in UTF-16 units. Each piece
  // adds 26 bytes and only 21 units: from a plain ASCII base of 92, eight pieces give 300 bytes
  // but 260 units. Keep this in mind before lowering the 300 or changing the text.
  std::string folder = temp.path();
  while (folder.size() < 300) folder += "\\Vidéos 東京 0123456789";
  platform::create_folder_tree(folder);
  std::string file = platform::join_path(folder, "T.mp4.part");
  // The helper is handed the long form; the platform calls below get the plain path and have to
  // get past the limit by themselves.
  testing_support::write_file("\\\\?\\" + file, "four");
  EXPECT_EQ(std::vector<std::string>{"T.mp4.part"}, platform::list_folder(folder));
  EXPECT_TRUE(platform::is_regular_file(file));
  EXPECT_EQ(std::optional<std::uint64_t>(4), platform::file_size(file));
  EXPECT_NE(std::nullopt, platform::free_space(folder));
  platform::remove_file(file);
  EXPECT_EQ(std::vector<std::string>{}, platform::list_folder(folder));
}

TEST(WindowsPlatform, ListFolderGivesEveryNameButDotEntries) {
  TempFolder temp;
  testing_support::write_file(temp / "clip.mp4.part", "");
  testing_support::write_file(temp / "Grüße 東京.webm", "");
  platform::create_folder_tree(temp / "sub");
  std::vector<std::string> names = platform::list_folder(temp.path());
  // The test relies on no order of listing. Sorting goes by bytes, so the capital "G" comes before
  // "c" and "s".
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"Grüße 東京.webm", "clip.mp4.part", "sub"}), names);
  EXPECT_EQ(names.size(), platform::list_folder(temp.path() + "\\").size());

  std::string missing = temp / "missing";
  std::string text = failure_text([](const std::string& p) { platform::list_folder(p); }, missing);
  // Searching from position 0 only makes this a check of the beginning; the system's reason after
  // it is left open.
  EXPECT_EQ(0u, text.rfind("cannot list folder " + missing + ": ", 0)) << text;
}

TEST(WindowsPlatform, RemoveFileRemovesFilesAndRefusesFolders) {
  TempFolder temp;
  std::string file = temp / "Vidéo.mp4.part";
  testing_support::write_file(file, "partial");
  platform::remove_file(file);
  EXPECT_FALSE(testing_support::exists(file));

  platform::create_folder_tree(temp / "folder.part");
  // A folder is refused with a fixed text, whereas a missing file, below, gives the system's own.
  EXPECT_EQ("cannot remove " + (temp / "folder.part") + ": Is a directory",
            failure_text(platform::remove_file, temp / "folder.part"));
  EXPECT_TRUE(testing_support::exists(temp / "folder.part"));
  EXPECT_EQ("cannot remove " + file + ": " + platform::error_text(ERROR_FILE_NOT_FOUND),
            failure_text(platform::remove_file, file));
}

// A handle on `path` as a virus scanner opens a new file: read sharing only (`share` 0: none),
// closed after `milliseconds` by a thread of its own, or at the end of the scope.
class Holder {
 public:
  // Negative `milliseconds` start no thread, so the handle lasts until the destructor.
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, which some tests hold too.
  Holder(const std::string& path, int milliseconds, DWORD share = FILE_SHARE_READ)
      : handle_(::CreateFileW(platform::to_wide(path).c_str(), GENERIC_READ, share, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {
    EXPECT_NE(INVALID_HANDLE_VALUE, handle_) << path;
    if (milliseconds >= 0)
      closer_ = std::thread([this, milliseconds] {
        ::Sleep(static_cast<DWORD>(milliseconds));
        ::CloseHandle(handle_);
      });
  }
  // Either the thread closes the handle or the destructor does, never both. The join also keeps
  // `handle_` alive for the thread, which reads it through `this`; destroying a thread that is
  // still joinable would end the program.
  ~Holder() {
    if (closer_.joinable())
      closer_.join();
    else
      ::CloseHandle(handle_);
  }
  // The thread keeps the address of this object, so it must be neither copied nor moved; deleting
  // the copies also leaves no implicit move.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  HANDLE handle_;
  std::thread closer_;
};

TEST(WindowsPlatform, FilesHeldForAMomentAreMovedAndRemovedOnceReleased) {
  TempFolder temp;
  std::string file = temp / "T.m4a", moved = temp / "Vidéo.m4a", copy = temp / "copy.m4a";
  testing_support::write_file(file, "media");
  testing_support::write_file(copy, "media");
  {
    // The move begins while the handle is still open and can succeed only by trying again until
    // the 300 ms are over.
    Holder held(file, 300);
    EXPECT_TRUE(platform::move_file_without_replacing(file, moved));
  }
  EXPECT_EQ("media", testing_support::read_file(moved));
  {
    // Held without any sharing, the file cannot even be read meanwhile.
    Holder held(moved, 300, 0);
    EXPECT_TRUE(platform::same_file_content(moved, copy));
  }
  {
    Holder held(moved, 300);
    platform::remove_file(moved);
  }
  EXPECT_FALSE(testing_support::exists(moved));
  platform::create_folder_tree(temp / "work");
  {
    // The same for a folder: an open handle without delete sharing blocks its removal.
    Holder held(temp / "work", 300);
    platform::remove_empty_folder(temp / "work");
  }
  EXPECT_FALSE(testing_support::exists(temp / "work"));
}

// A holder that shares delete lets the removal through, but the removed file stays in its
// folder until the holder closes it (FAT, exFAT, older Windows, Wine): the folder's removal
// waits for it as for a held file, and says so when it gives up.
TEST(WindowsPlatform, AFolderWaitsForWhatWasRemovedWhileHeldWithDeleteSharing) {
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
  TempFolder temp;
  const std::string work = temp / "work", file = temp / "work\\T.f1.mp4.part";
  platform::create_folder_tree(work);
  testing_support::write_file(file, "partial");
  {
    Holder held(file, 300, sharing);
    platform::remove_file(file);
    platform::remove_empty_folder(work);
    // Checked before the scope ends, since the destructor's join would otherwise do the waiting
    // that remove_empty_folder has to do itself.
    EXPECT_FALSE(testing_support::exists(work));
  }
  // The folder itself, held so: removed, and gone once the holder lets go.
  platform::create_folder_tree(work);
  {
    Holder held(work, 300, sharing);
    platform::remove_empty_folder(work);
    EXPECT_FALSE(testing_support::exists(work));
  }
  // A file that was not removed is no reason to wait.
  platform::create_folder_tree(work);
  testing_support::write_file(file, "partial");
  // Returns without an exception and leaves the folder, because a folder that still has a file in
  // it is not a failure here.
  platform::remove_empty_folder(work);
  EXPECT_TRUE(testing_support::exists(work));
  // Held for longer than the waits: the reason names what keeps it.
  {
    Holder held(file, -1, sharing);
    // This removal succeeds, as the holder shares delete; it is the folder's removal after it that
    // gives up.
    platform::remove_file(file);
    EXPECT_EQ(
        "cannot remove " + work + ": removed but still open in another program: T.f1.mp4.part",
        failure_text([](const std::string& path) { platform::remove_empty_folder(path); }, work));
  }
  // With the handle closed at the end of the scope, the removed file is really gone and the same
  // call now goes through.
  platform::remove_empty_folder(work);
  EXPECT_FALSE(testing_support::exists(work));
}

TEST(WindowsPlatform, AFileHeldLongerFailsWithTheSystemsReasonAndStays) {
  TempFolder temp;
  std::string file = temp / "T.m4a", target = temp / "Vidéo.m4a";
  testing_support::write_file(file, "media");
  // Held to the end of the test. Read sharing still lets the content be read below, but the lack
  // of delete sharing blocks the move.
  Holder held(file, -1);
  // Written out because the move takes two paths and failure_text passes only one.
  std::string text = "(no failure)";
  try {
    platform::move_file_without_replacing(file, target);
  } catch (const std::runtime_error& e) {
    text = e.what();
  }
  EXPECT_EQ("cannot move " + file + " to " + target + ": " +
                platform::error_text(ERROR_SHARING_VIOLATION),
            text);
  EXPECT_EQ("media", testing_support::read_file(file));
  EXPECT_FALSE(testing_support::exists(target));
}

// "Access denied" is waited out too (a scanner's own answer), and a lasting one, here a
// read-only file's, still fails with its reason once the waits are over.
TEST(WindowsPlatform, AccessDeniedForAMomentIsWaitedOutAndALastingOneFails) {
  TempFolder temp;
  std::wstring file = platform::to_wide(temp / "T.m4a.part");
  testing_support::write_file(temp / "T.m4a.part", "partial");
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  // Clears the attribute while remove_file below is already being refused, so only a later attempt
  // can succeed.
  std::thread writable([&] {
    ::Sleep(300);
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  });
  platform::remove_file(temp / "T.m4a.part");
  writable.join();
  EXPECT_FALSE(testing_support::exists(temp / "T.m4a.part"));

  testing_support::write_file(temp / "T.m4a.part", "partial");
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(
      "cannot remove " + (temp / "T.m4a.part") + ": " + platform::error_text(ERROR_ACCESS_DENIED),
      failure_text(platform::remove_file, temp / "T.m4a.part"));
  EXPECT_EQ("partial", testing_support::read_file(temp / "T.m4a.part"));
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// PATH belongs to the whole process, so it is saved before each test and put back after it, also
// when an ASSERT has ended the test early.
class WindowsSearchPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Room for the longest value Windows allows, 32767 characters, and its final zero. The call
    // returns 0 for an unset PATH, which leaves `saved_` empty.
    wchar_t buffer[32768];
    DWORD n = ::GetEnvironmentVariableW(L"PATH", buffer, 32768);
    saved_ = std::wstring(buffer, n);
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"PATH", saved_.c_str()); }
  void set_path(const std::string& value) {
    ::SetEnvironmentVariableW(L"PATH", platform::to_wide(value).c_str());
  }
  std::wstring saved_;
};

TEST_F(WindowsSearchPathTest, FindsTheProgramInTheFirstFolderOfPathThatHasIt) {
  TempFolder temp;
  platform::create_folder_tree(temp / "empty");
  platform::create_folder_tree(temp / "bin ä");
  platform::create_folder_tree(temp / "later");
  platform::create_folder_tree(temp / "yt-dlp.exe.folder\\yt-dlp.exe");
  testing_support::write_file(temp / "bin ä\\yt-dlp.exe", "MZ");
  testing_support::write_file(temp / "later\\yt-dlp.exe", "MZ");

  // A missing folder, one without the program and an empty entry are passed over. The quoted entry
  // is then used without its quotes and wins over "later", which has the program as well.
  set_path((temp / "missing") + ";" + (temp / "empty") + ";;\"" + (temp / "bin ä") + "\";" +
           (temp / "later"));
  EXPECT_EQ(temp / "bin ä\\yt-dlp.exe", platform::find_on_search_path("yt-dlp.exe"));

  // A folder of that name is no program; neither the current folder nor an empty entry
  // is searched.
  set_path((temp / "yt-dlp.exe.folder") + ";;");
  // "later" holds a yt-dlp.exe and is made the current folder, so a search that looked there, or
  // took an empty entry to mean it, would find one.
  wchar_t cwd[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  ::SetCurrentDirectoryW(platform::to_wide(temp / "later").c_str());
  // Kept in a variable so that the working folder is restored before the check; Windows does not
  // let a process's current folder be removed.
  std::string found = platform::find_on_search_path("yt-dlp.exe");
  ::SetCurrentDirectoryW(cwd);
  EXPECT_EQ("", found);
}

}  // namespace
}  // namespace mirelune
