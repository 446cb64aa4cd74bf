// The POSIX platform layer: standard streams closed by whoever started the program, the
// working folder closed to others, and what is not a regular file never opened or replaced.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "platform/native_files.h"
#include "platform/process_environment.h"
#include "support/failure.h"
#include "support/temp_folder.h"

namespace mirelune::platform {
namespace {

// Runs `check` in a child with the descriptor `closed` closed before
// prepare_standard_streams(); the child's exit status is what check returns.
int in_child_with_closed(int closed, int (*check)()) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(closed);
    prepare_standard_streams();
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(PrepareStandardStreamsTest, AClosedStreamKeepsItsNumberFromLaterFiles) {
  // Each check returns 0 when it holds, else the number of the first that failed.
  auto later_files_stay_above = [] {
    int fd = ::open("/dev/null", O_RDONLY);
    int pipe_ends[2];
    if (fd <= 2) return 1;
    if (::pipe(pipe_ends) != 0 || pipe_ends[0] <= 2 || pipe_ends[1] <= 2) return 2;
    return 0;
  };
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    EXPECT_EQ(0, in_child_with_closed(closed, later_files_stay_above));
  }
  // Standard output stays gone: writing it fails as writing the closed stream would.
  EXPECT_EQ(0, in_child_with_closed(1, [] {
              if (::fcntl(1, F_GETFD) == -1) return 1;
              if (::write(1, "x", 1) != -1 || errno != EBADF) return 2;
              return 0;
            }));
  // The error stream's writes are dropped, as before: they never end the run.
  EXPECT_EQ(0, in_child_with_closed(2, [] { return ::write(2, "x", 1) == 1 ? 0 : 1; }));
}

// Made open to the user alone; one that is there is accepted only when it is as such a folder
// is made, and refused otherwise with nothing changed: its mode (a shared setgid 2775 folder)
// is the user's choice.
TEST(PrivateFolderTest, OpenToTheUserAloneAndNeverThroughALink) {
  testing_support::TempFolder folder;
  const std::string work = folder.path_of("work");
  auto mode = [](const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  create_private_folder(work);
  EXPECT_EQ(0700u, mode(work));
  create_private_folder(work);
  EXPECT_EQ(0700u, mode(work));
  for (mode_t open : {0777u, 0755u, 02775u, 0710u}) {
    ::chmod(work.c_str(), open);
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(open));
    EXPECT_EQ(
        "cannot create folder " + work + ": it is open to other users (mode " + text + ")",
        testing_support::failure_of<std::runtime_error>([&] { create_private_folder(work); }));
    EXPECT_EQ(open, mode(work));
  }

  folder.make_folder("elsewhere");
  const std::string link = folder.path_of("link");
  ASSERT_EQ(0, ::symlink(folder.path_of("elsewhere").c_str(), link.c_str()));
  EXPECT_EQ("cannot create folder " + link + ": it is a symbolic link",
            testing_support::failure_of<std::runtime_error>([&] { create_private_folder(link); }));
}

// Whether an entry is a private folder is told from what the system shows, no link
// followed, and the asking changes nothing: not the mode, not the times.
TEST(EntryStatusTest, WhatAnEntryIsAndWhetherItIsPrivateChangesNothing) {
  testing_support::TempFolder folder;
  folder.make_file("file", "x");
  folder.make_folder("private");
  folder.make_folder("open");
  folder.make_folder("setgid");
  ASSERT_EQ(0, ::chmod(folder.path_of("private").c_str(), 0700));
  ASSERT_EQ(0, ::chmod(folder.path_of("open").c_str(), 0755));
  ASSERT_EQ(0, ::chmod(folder.path_of("setgid").c_str(), 02775));
  ASSERT_EQ(0, ::symlink(folder.path_of("private").c_str(), folder.path_of("link").c_str()));
  ASSERT_EQ(0, ::mkfifo(folder.path_of("fifo").c_str(), 0600));
  using Kind = EntryStatus::Kind;
  struct {
    const char* name;
    Kind kind;
    bool private_folder;
  } rows[] = {
      {"file", Kind::file, false},   {"private", Kind::folder, true},
      {"open", Kind::folder, false}, {"setgid", Kind::folder, false},
      {"link", Kind::other, false},  {"fifo", Kind::other, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder.path_of(row.name);
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), old_times, AT_SYMLINK_NOFOLLOW));
    struct stat before, after;
    ASSERT_EQ(0, ::lstat(path.c_str(), &before));

    std::optional<EntryStatus> status = entry_status(path);

    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(row.kind, status->kind);
    EXPECT_EQ(row.private_folder, status->private_folder);
    EXPECT_LE(::time(nullptr) - 1000000000 - 2, status->seconds_since_modified);
    ASSERT_EQ(0, ::lstat(path.c_str(), &after));
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_atim.tv_sec, after.st_atim.tv_sec);
  }
  EXPECT_FALSE(entry_status(folder.path_of("missing")).has_value());
}

// A FIFO, a socket, a folder or a link under a finished file's name is another file: it is
// never opened (a FIFO's open would wait for a writer for ever) or removed, and the move
// refuses it.
TEST(SameFileContentTest, NothingButARegularFileIsOpenedRemovedOrReplaced) {
  testing_support::TempFolder folder;
  folder.make_file("ours.mp4", "video");
  folder.make_file("same.mp4", "video");
  const std::string ours = folder.path_of("ours.mp4");
  ASSERT_EQ(0, ::mkfifo(folder.path_of("fifo.mp4").c_str(), 0600));
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = folder.path_of("socket.mp4");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(0, ::bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
  folder.make_folder("folder.mp4");
  ASSERT_EQ(0, ::symlink(folder.path_of("same.mp4").c_str(), folder.path_of("link.mp4").c_str()));
  ASSERT_EQ(0, ::symlink("gone", folder.path_of("dangling.mp4").c_str()));

  EXPECT_TRUE(same_file_content(ours, folder.path_of("same.mp4")));
  for (const char* name : {"fifo.mp4", "socket.mp4", "folder.mp4", "link.mp4", "dangling.mp4"}) {
    SCOPED_TRACE(name);
    const std::string other = folder.path_of(name);
    struct stat before, after;
    ASSERT_EQ(0, ::lstat(other.c_str(), &before));
    // In a child, so that an open that waits ends the test instead of hanging it.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(10);
      ::_exit(same_file_content(ours, other) || same_file_content(other, ours) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(move_file_without_replacing(ours, other));
    if (std::string(name) != "folder.mp4") {
      EXPECT_EQ("cannot remove " + other + ": it is not a regular file",
                testing_support::failure_of<std::runtime_error>([&] { remove_file(other); }));
    }
    ASSERT_EQ(0, ::lstat(other.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
  }
  ::close(sock);
  EXPECT_TRUE(is_regular_file(ours));
}

}  // namespace
}  // namespace mirelune::platform
