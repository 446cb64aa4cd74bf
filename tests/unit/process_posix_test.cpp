// The process layer against small Python programs: exact arguments, folders, streams of
// any size, exit statuses, start failures, and that no child outlives us.
// POSIX only: the scripted programs and the process-group checks are POSIX ones.

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/interruption.h"
#include "support/failure.h"
#include "support/script_folder.h"

namespace mirelune {
namespace {

using testing_support::failure_of;
using testing_support::ScriptFolder;
using testing_support::split_nul;
using testing_support::StderrToFile;

platform::ProcessSetup spec_of(std::vector<std::string> arguments, std::string folder = "") {
  platform::ProcessSetup setup;
  setup.arguments = std::move(arguments);
  setup.current_folder = std::move(folder);
  return setup;
}

std::string read_all(const platform::ProcessSetup& setup) {
  platform::Process process(setup);
  std::string out = process.read_all_stdout();
  process.wait();
  return out;
}

// True once `pid` has gone or is a zombie waiting for a parent that is not us.
bool ended(pid_t pid) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return true;
  char buffer[512] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  std::string text(buffer, n);
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// True when `pid` has ended within two seconds: a killed process still has to be
// scheduled to die, which on a busy machine takes a while.
bool gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (ended(pid)) return true;
    ::usleep(10000);
  }
  return false;
}

TEST(ProcessTest, HandsOverEveryArgumentExactlyAndRunsInTheFolder) {
  ScriptFolder folder;
  std::string program =
      folder.python("args",
                    "sys.stdout.buffer.write(b'\\0'.join([os.fsencode(os.getcwd())] + "
                    "[os.fsencode(a) for a in sys.argv[1:]]))\n");
  std::string work = folder.file("work dir");
  std::filesystem::create_directory(work);
  std::vector<std::string> arguments = {"-x",
                                        "--exec=touch F",
                                        "",
                                        " two  blanks ",
                                        "line\nbreak",
                                        "100%",
                                        "%(title)s",
                                        "\xc3\xbcn\xc3\xaf \xe2\x9c\x93",
                                        "$(touch pwned)",
                                        "'\"`;|&",
                                        "*"};
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  std::vector<std::string> received = split_nul(read_all(spec_of(argv, work)) + '\0');
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(work, received.front());
  EXPECT_EQ(arguments, std::vector<std::string>(received.begin() + 1, received.end()));
  EXPECT_FALSE(std::filesystem::exists(work + "/F"));
  EXPECT_FALSE(std::filesystem::exists(work + "/pwned"));
}

TEST(ProcessTest, TheChildGetsOnlyTheThreeStandardStreams) {
  ScriptFolder folder;
  int stray = ::open("/dev/null", O_RDONLY);  // inheritable
  std::string program =
      folder.python("fds",
                    "print(sorted(int(f) for f in os.listdir('/proc/self/fd'))[:3], "
                    "len(os.listdir('/proc/self/fd')))\n");
  EXPECT_EQ("[0, 1, 2] 4\n", read_all(spec_of({program})));  // the 4th is listdir's own
  ::close(stray);
}

TEST(ProcessTest, StandardInputIsTheNullDeviceOrTheGivenBytes) {
  ScriptFolder folder;
  std::string program = folder.python(
      "stdin", "data = sys.stdin.buffer.read()\nprint(len(data), data[:3].decode())\n");
  EXPECT_EQ("0 \n", read_all(spec_of({program})));

  platform::ProcessSetup setup = spec_of({program});
  setup.input = "abc" + std::string(5 << 20, 'x');
  EXPECT_EQ(std::to_string(setup.input->size()) + " abc\n", read_all(setup));
}

// A child started ahead of its input runs, waiting on its standard input, until the bytes
// come; one whose bytes never come reads the input's end when it is waited for.
TEST(ProcessTest, InputGivenLaterReachesAWaitingChild) {
  ScriptFolder folder;
  std::string program =
      folder.python("stdin",
                    "print('started', flush=True)\n"
                    "data = sys.stdin.buffer.read()\nprint(len(data), data[:3].decode())\n");
  platform::ProcessSetup setup = spec_of({program});
  setup.input_later = true;
  {
    platform::Process process(setup);
    EXPECT_EQ("started", process.read_stdout_line());
    process.give_input("abc" + std::string(1 << 20, 'x'));
    EXPECT_EQ(std::to_string((1 << 20) + 3) + " abc", process.read_stdout_line());
    EXPECT_EQ(0, process.wait().code);
  }
  platform::Process never_given(setup);
  EXPECT_EQ("started", never_given.read_stdout_line());
  EXPECT_EQ(0, never_given.wait().code);
}

// The child echoes its input to both of its streams while we are still writing it: only
// serving all three pipes together gets through.
TEST(ProcessTest, LargeInputOutputAndErrorStreamsDoNotDeadlock) {
  ScriptFolder folder;
  std::string program = folder.python("echo",
                                      "while True:\n"
                                      "    chunk = os.read(0, 1 << 16)\n"
                                      "    if not chunk: break\n"
                                      "    sys.stdout.buffer.write(chunk)\n"
                                      "    sys.stderr.buffer.write(chunk)\n");
  std::string input;
  for (int i = 0; input.size() < (8u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  platform::ProcessSetup setup = spec_of({program});
  setup.input = input;
  std::string seen_errors;
  setup.on_error_output = [&](std::string_view piece) { seen_errors.append(piece); };
  std::string out;
  {
    StderrToFile redirect(folder.file("stderr"));
    platform::Process process(setup);
    out = process.read_all_stdout();
    EXPECT_EQ(0, process.wait().code);
  }
  EXPECT_EQ(input, out);
  EXPECT_EQ(input, seen_errors);
  EXPECT_EQ(input, folder.read("stderr"));  // passed through to ours as well
}

TEST(ProcessTest, ReadsLinesWithoutLineEndsAsTheyArrive) {
  ScriptFolder folder;
  std::string flag = folder.file("go");
  std::string program =
      folder.python("lines",
                    "sys.stdout.write('first\\r\\n'); sys.stdout.flush()\n"
                    "import time\n"
                    "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
                    "sys.stdout.write('a\\rb\\n\\nlast\\r\\n' + 'x' * 3000000 + '\\ntail')\n");
  platform::Process process(spec_of({program, flag}));
  // The child waits for us: the first line must come before the output ends.
  EXPECT_EQ("first", process.read_stdout_line());
  folder.write("go", "");
  EXPECT_EQ("a\rb", process.read_stdout_line());
  EXPECT_EQ("", process.read_stdout_line());
  EXPECT_EQ("last", process.read_stdout_line());
  EXPECT_EQ(std::string(3000000, 'x'), process.read_stdout_line());
  EXPECT_EQ("tail", process.read_stdout_line());
  EXPECT_EQ(std::nullopt, process.read_stdout_line());
  EXPECT_EQ(0, process.wait().code);
}

TEST(ProcessTest, ReportsHowTheChildEnded) {
  ScriptFolder folder;
  struct {
    const char* body;
    bool signaled;
    int code;
  } cases[] = {
      {"sys.exit(0)", false, 0},
      {"print('x' * 1000000); sys.exit(3)", false, 3},
      {"os.kill(os.getpid(), 15)", true, 15},
      {"os.kill(os.getpid(), 9)", true, 9},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.body);
    platform::Process process(spec_of({folder.python("end", std::string(row.body) + "\n")}));
    platform::ExitStatus status = process.wait();  // unread output is dropped, not waited on
    EXPECT_EQ(row.signaled, status.signaled);
    EXPECT_EQ(row.code, status.code);
    EXPECT_EQ(row.code, process.wait().code);
  }
}

TEST(ProcessTest, StartFailuresNameTheProgramAndTheReason) {
  ScriptFolder folder;
  std::string plain = folder.write("plain", "#!/bin/sh\n", 0644);
  std::string script = folder.python("ok", "");
  struct {
    platform::ProcessSetup setup;
    std::string text;
  } cases[] = {
      {spec_of({folder.file("missing")}),
       "cannot start " + folder.file("missing") + ": No such file or directory"},
      {spec_of({plain}), "cannot start " + plain + ": Permission denied"},
      {spec_of({folder.path()}), "cannot start " + folder.path() + ": Permission denied"},
      {spec_of({script}, folder.file("nowhere")), "cannot start " + script + " in folder " +
                                                      folder.file("nowhere") +
                                                      ": No such file or directory"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.text,
              failure_of<platform::ProcessError>([&] { platform::Process process(row.setup); }));
  }
}

// A child that starts a program of its own and prints that program's pid, then sleeps.
std::string family(const ScriptFolder& folder) {
  return folder.python("family",
                       "import subprocess, time\n"
                       "p = subprocess.Popen(['sleep', '1000'])\n"
                       "print(p.pid, flush=True)\n"
                       "time.sleep(1000)\n");
}

TEST(ProcessTest, KillEndsTheChildWithEverythingItStarted) {
  ScriptFolder folder;
  pid_t grandchild;
  {
    platform::Process process(spec_of({family(folder)}));
    grandchild = std::stoi(*process.read_stdout_line());
    process.kill();
    platform::ExitStatus status = process.wait();
    EXPECT_TRUE(status.signaled);
    EXPECT_EQ(SIGKILL, status.code);
  }
  EXPECT_TRUE(gone(grandchild));
  {
    platform::Process process(spec_of({family(folder)}));
    grandchild = std::stoi(*process.read_stdout_line());
  }  // the destructor kills and reaps
  EXPECT_TRUE(gone(grandchild));
}

TEST(ProcessTest, FeedingAChildThatStopsReadingIsNoFailure) {
  ScriptFolder folder;
  platform::ProcessSetup setup = spec_of({folder.python("quit", "sys.exit(4)\n")});
  setup.input = std::string(4 << 20, 'x');
  platform::Process process(setup);
  EXPECT_EQ(4, process.wait().code);  // and no SIGPIPE ended us
}

// Runs `body` in a forked copy of this test program that is the reaper of its orphans,
// so that the fate of the processes `body` started can be read with waitpid. `body`
// writes the pids to watch on the pipe it gets, then ends (normally or not). Returns the
// wait status of each watched pid, as seen by the reaper.
std::vector<int> watch_orphans(void (*body)(int pipe_fd, const std::string& program),
                               const std::string& program) {
  int pids_pipe[2];
  int results_pipe[2];
  if (::pipe(pids_pipe) != 0 || ::pipe(results_pipe) != 0) return {};
  pid_t reaper = ::fork();
  if (reaper == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::close(results_pipe[0]);
    pid_t worker = ::fork();
    if (worker == 0) {
      ::close(pids_pipe[0]);
      body(pids_pipe[1], program);
      ::_exit(0);
    }
    ::close(pids_pipe[1]);
    FILE* in = ::fdopen(pids_pipe[0], "r");
    std::vector<pid_t> watched;
    int pid;
    while (std::fscanf(in, "%d", &pid) == 1) watched.push_back(pid);
    for (pid_t p : watched) {
      // An orphan becomes ours only once its own parent has gone. One still alive after
      // ten seconds has not been killed: end it and report it so.
      int status = -1;
      for (int tries = 0;; ++tries) {
        pid_t done = ::waitpid(p, &status, WNOHANG);
        if (done == p) break;
        if (done < 0 && errno != ECHILD) break;
        if (tries == 1000) {
          ::kill(p, SIGKILL);
          ::waitpid(p, nullptr, 0);
          status = -1;
          break;
        }
        ::usleep(10000);
      }
      ssize_t ignored = ::write(results_pipe[1], &status, sizeof status);
      (void)ignored;
    }
    ::_exit(0);
  }
  ::close(pids_pipe[0]);
  ::close(pids_pipe[1]);
  ::close(results_pipe[1]);
  std::vector<int> statuses;
  int status;
  while (::read(results_pipe[0], &status, sizeof status) == sizeof status)
    statuses.push_back(status);
  ::close(results_pipe[0]);
  ::waitpid(reaper, nullptr, 0);
  return statuses;
}

void send_pids(int fd, const std::vector<pid_t>& pids) {
  std::string text;
  for (pid_t pid : pids) text += std::to_string(pid) + " ";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

int interruption;  // the signal the forked copy sends itself

// Our standard output as a slow front end gives it: a pipe of 4 KiB that its reader made
// non-blocking and reads when it likes.
TEST(ProcessTest, AFullStandardOutputWaitsWhileTheChildIsServed) {
  ScriptFolder folder;
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
  // The child writes 1 MiB on its error stream, then leaves a mark: without being served
  // it would wait on its full pipe for as long as we wait.
  const std::string mark = folder.file("mark");
  platform::ProcessSetup setup =
      spec_of({folder.python("child",
                             "sys.stderr.write('e' * (1 << 20))\nsys.stderr.flush()\n"
                             "open(sys.argv[1], 'w').close()\nimport time\ntime.sleep(60)\n"),
               mark});
  size_t error_bytes = 0;
  setup.on_error_output = [&error_bytes](std::string_view piece) { error_bytes += piece.size(); };
  std::string data;
  for (int i = 0; i < 64 * 1024; ++i) data += static_cast<char>('a' + i % 23);
  std::string received;
  bool marked_before_reading = false;
  bool written = false;
  {
    StderrToFile quiet(folder.file("stderr"));
    platform::Process child(setup);
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    std::thread reader([&] {
      // Nothing is read before the child has written all of its error stream.
      for (int i = 0; i < 1000 && !std::filesystem::exists(mark); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      marked_before_reading = std::filesystem::exists(mark);
      char buffer[4096];
      for (int i = 0; i < 2000 && received.size() < data.size(); ++i) {
        ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n > 0)
          received.append(buffer, static_cast<size_t>(n));
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    written = platform::write_standard_output(data);
    reader.join();
    // The reader gone: the write fails, and says so.
    ::close(ends[0]);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    EXPECT_FALSE(platform::write_standard_output("a line\n"));
    ::sigaction(SIGPIPE, &old, nullptr);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(ends[1]);
  }
  EXPECT_TRUE(written);
  EXPECT_TRUE(marked_before_reading);
  EXPECT_EQ(data, received);
  EXPECT_GE(error_bytes, (1u << 20) - 65536);
}

TEST(ProcessTest, AnInterruptionKillsTheChildGroupAndEndsUsByTheSameSignal) {
  ScriptFolder folder;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    interruption = signal_number;
    std::vector<int> statuses = watch_orphans(
        [](int fd, const std::string& program) {
          platform::install_signal_handling();
          platform::Process process(spec_of({program}));
          pid_t grandchild = std::stoi(*process.read_stdout_line());
          send_pids(fd, {::getpid(), grandchild});
          ::kill(::getpid(), interruption);
          ::_exit(0);  // not reached when the handler works
        },
        family(folder));
    ASSERT_EQ(2u, statuses.size());
    EXPECT_TRUE(WIFSIGNALED(statuses[0]) && WTERMSIG(statuses[0]) == signal_number) << statuses[0];
    EXPECT_TRUE(WIFSIGNALED(statuses[1]) && WTERMSIG(statuses[1]) == SIGKILL) << statuses[1];
  }
}

TEST(ProcessTest, TheChildDiesWithUsEvenWhenWeAreKilled) {
  ScriptFolder folder;
  std::string program = folder.python("sleeper",
                                      "print(os.getpid(), flush=True)\n"
                                      "import time; time.sleep(1000)\n");
  std::vector<int> statuses = watch_orphans(
      [](int fd, const std::string& sleeper) {
        platform::Process process(spec_of({sleeper}));
        pid_t child = std::stoi(*process.read_stdout_line());
        send_pids(fd, {::getpid(), child});
        ::kill(::getpid(), SIGKILL);
      },
      program);
  ASSERT_EQ(2u, statuses.size());
  EXPECT_TRUE(WIFSIGNALED(statuses[0]) && WTERMSIG(statuses[0]) == SIGKILL) << statuses[0];
  EXPECT_TRUE(WIFSIGNALED(statuses[1]) && WTERMSIG(statuses[1]) == SIGKILL) << statuses[1];
}

}  // namespace
}  // namespace mirelune
