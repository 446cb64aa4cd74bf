// The POSIX platform layer: standard streams closed by whoever started the program, and the
// working folder closed to others.
#include <fcntl.h>
#include <sys/stat.h>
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

}  // namespace
}  // namespace mirelune::platform
