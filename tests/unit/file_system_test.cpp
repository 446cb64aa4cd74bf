// The real file system that the downloader runs on: the folder tree, the refusals that the
// in-memory one of the tests copies, and files through their size.
#include "platform/file_system.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/failure.h"
#include "support/temp_folder.h"

namespace mirelune {
namespace {

using testing_support::failure_of;
using testing_support::TempFolder;

// The failure text is "CONTEXT PATH: REASON"; the reason is the system's own, and the
// in-memory file system words it as POSIX does.
void expect_failure(const std::string& context, const std::string& posix_reason,
                    const std::string& text) {
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the text begins with the context. On Windows this is the whole check, as the reason there
  // has other words.
  EXPECT_EQ(0u, text.rfind(context + ": ", 0)) << text;
#ifndef _WIN32
  EXPECT_EQ(context + ": " + posix_reason, text);
#else
  (void)posix_reason;
#endif
}

TEST(RealFileSystemTest, FolderTreeKeepsWhatIsThereAndRefusesAFileInTheWay) {
  TempFolder folder;
  platform::RealFileSystem files;
  folder.make_folder("existing");
  folder.make_file("existing/video.mp4", "kept");
  // A tree that already exists is a success, and the files in it keep their content.
  files.create_folder_tree(folder.path_of("existing"));
  std::ifstream kept(folder.path_of("existing/video.mp4"));
  EXPECT_EQ("kept", std::string(std::istreambuf_iterator<char>(kept), {}));

  std::string deep =
      join_path(files.path_style(), join_path(files.path_style(), folder.path_of("a"), "b"), "c");
  files.create_folder_tree(deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));

  // The working folder belongs to the whole process, so it must be put back even when the test
  // ends early by an exception. `restore` is declared after `folder` and so destroyed before it:
  // the process has left the temporary folder by the time that object goes.
  struct WorkingFolder {
    std::filesystem::path before = std::filesystem::current_path();
    ~WorkingFolder() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(folder.path());
  files.create_folder_tree(join_path(files.path_style(), "rel", "sub"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.path_of("rel/sub")));

  folder.make_file("file");
  std::string path = folder.path_of("file");
  expect_failure("cannot create folder " + path, "Not a directory",
                 failure_of<std::runtime_error>([&] { files.create_folder_tree(path); }));
}

TEST(RealFileSystemTest, AFolderTreeThatCannotBeMadeLeavesNothingItMade) {
  TempFolder folder;
  platform::RealFileSystem files;
  folder.make_folder("there");
  // A name past every file system's limit fails below two folders made first.
  std::string path = folder.path_of("there");
  for (const char* name : {"new", "sub"}) path = join_path(files.path_style(), path, name);
  path = join_path(files.path_style(), path, std::string(300, 'x'));
  // Only the presence of a failure is checked, because the reason for a name that is too long
  // differs between systems.
  EXPECT_NE("", failure_of<std::runtime_error>([&] { files.create_folder_tree(path); }));
  EXPECT_TRUE(std::filesystem::is_directory(folder.path_of("there")));
  // "sub" lay below "new", so this one check covers both folders made on the way. "there" existed
  // before the call and must stay.
  EXPECT_FALSE(std::filesystem::exists(folder.path_of("there/new")));
}

TEST(RealFileSystemTest, FilesListedSizedAndRemovedButNotFolders) {
  TempFolder folder;
  platform::RealFileSystem files;
  folder.make_file("a.part", "four");
  folder.make_folder("sub.part");

  EXPECT_EQ(std::optional<std::uint64_t>(4), files.file_size(folder.path_of("a.part")));
  EXPECT_TRUE(files.is_regular_file(folder.path_of("a.part")));
  EXPECT_FALSE(files.is_regular_file(folder.path_of("sub.part")));
  // A folder has no file size: the answer is empty, not an exception and not a size of 0.
  EXPECT_EQ(std::nullopt, files.file_size(folder.path_of("sub.part")));

  std::vector<std::string> names = files.list_folder(folder.path());
  // The system lists a folder in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"a.part", "sub.part"}), names);

  files.remove_file(folder.path_of("a.part"));
  EXPECT_EQ(std::vector<std::string>{"sub.part"}, folder.names());
  std::string sub = folder.path_of("sub.part");
  // An empty folder is refused too, where a plain remove from the standard library would have
  // deleted it.
  expect_failure("cannot remove " + sub, "Is a directory",
                 failure_of<std::runtime_error>([&] { files.remove_file(sub); }));
  std::string gone = folder.path_of("gone");
  // A missing folder is a failure, so it cannot be confused with an empty list.
  expect_failure("cannot list folder " + gone, "No such file or directory",
                 failure_of<std::runtime_error>([&] { files.list_folder(gone); }));
}

// A download's finished file goes into the download folder by a move that never replaces,
// as the in-memory file system of the downloader's tests does.
TEST(RealFileSystemTest, MoveNeverReplacesAndTheWorkingFolderIsTheUsers) {
  TempFolder folder;
  platform::RealFileSystem files;
  std::string work = folder.path_of(".work");
  files.create_private_folder(work);
  files.create_private_folder(work);  // an interrupted download's folder is taken up
  EXPECT_TRUE(std::filesystem::is_directory(work));
  std::string in_work = join_path(files.path_style(), work, "T.mp4");
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before it is compared and moved.
  std::ofstream(in_work, std::ios::binary) << "video";
  folder.make_file("T.mp4", "the user's");
  // One file has the wanted name but other content, the other has another name but the same
  // content. That keeps the move's check of the name apart from the comparison of the bytes.
  folder.make_file("same.mp4", "video");

  // A name that is taken is an ordinary answer, false, and not an exception. Both files stay as
  // they were, so the caller can try another name, as the move to "T (1).mp4" does below.
  EXPECT_FALSE(files.move_file_without_replacing(in_work, folder.path_of("T.mp4")));
  std::ifstream users(folder.path_of("T.mp4"), std::ios::binary);
  EXPECT_EQ("the user's", std::string(std::istreambuf_iterator<char>(users), {}));
  EXPECT_TRUE(files.is_regular_file(in_work));
  EXPECT_FALSE(files.same_file_content(in_work, folder.path_of("T.mp4")));
  EXPECT_TRUE(files.same_file_content(in_work, folder.path_of("same.mp4")));
  // A missing file or a folder on one side compares as different instead of throwing.
  EXPECT_FALSE(files.same_file_content(in_work, folder.path_of("gone.mp4")));
  EXPECT_FALSE(files.same_file_content(in_work, work));

  // The folder still holds T.mp4, so this call must leave it alone, and without an error.
  files.remove_empty_folder(work);
  EXPECT_TRUE(std::filesystem::is_directory(work));
  EXPECT_TRUE(files.move_file_without_replacing(in_work, folder.path_of("T (1).mp4")));
  EXPECT_FALSE(files.is_regular_file(in_work));
  std::ifstream moved(folder.path_of("T (1).mp4"), std::ios::binary);
  EXPECT_EQ("video", std::string(std::istreambuf_iterator<char>(moved), {}));
  std::string gone = folder.path_of("gone.mp4");
  // A missing source, unlike a taken target, does throw. Only the start of the text is compared,
  // since the reason after it is the system's.
  EXPECT_EQ(0u, failure_of<std::runtime_error>([&] {
                  files.move_file_without_replacing(gone, folder.path_of("x.mp4"));
                }).rfind("cannot move " + gone + " to " + folder.path_of("x.mp4") + ": ", 0));

  // The same call as before now removes the folder, because the move has emptied it.
  files.remove_empty_folder(work);
  EXPECT_FALSE(std::filesystem::exists(work));
  std::string file = folder.path_of("T.mp4");
  // A folder that exists is accepted, as shown above, but a file of that name is not.
  expect_failure("cannot create folder " + file, "Not a directory",
                 failure_of<std::runtime_error>([&] { files.create_private_folder(file); }));
}

}  // namespace
}  // namespace mirelune
