// The POSIX platform layer: standard streams closed by whoever started the program, the
// working folder closed to others, and what is not a regular file never opened or replaced.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

TEST(PrivateFolderTest, OpenToTheUserAloneAndNeverThroughALink) {
  testing_support::TempFolder folder;
  const std::string work = folder.path_of("work");
  auto mode = [](const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  create_private_folder(work);
  EXPECT_EQ(0700u, mode(work));
  ::chmod(work.c_str(), 0777);
  create_private_folder(work);
  EXPECT_EQ(0700u, mode(work));

  folder.make_folder("elsewhere");
  const std::string link = folder.path_of("link");
  ASSERT_EQ(0, ::symlink(folder.path_of("elsewhere").c_str(), link.c_str()));
  EXPECT_EQ("cannot create folder " + link + ": it is a symbolic link",
            testing_support::failure_of<std::runtime_error>([&] { create_private_folder(link); }));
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
