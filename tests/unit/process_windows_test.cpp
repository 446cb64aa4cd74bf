// The Windows process layer, with the tests' scripted program as the child.
#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process_environment.h"
#include "support/command_line_cases.h"
#include "support/temp_folder.h"
#include "support/windows_files.h"

namespace mirelune {
namespace {

using nlohmann::json;
using TempFolder = testing_support::NonAsciiTempFolder;

platform::ProcessSetup setup(std::vector<std::string> arguments, std::string folder = "",
                             std::optional<std::string> input = std::nullopt,
                             std::function<void(std::string_view)> on_error_output = {}) {
  return {std::move(arguments), std::move(folder), std::move(input), std::move(on_error_output)};
}

class WindowsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string fake = platform::join_path(platform::executable_folder(), "fake_yt_dlp.exe");
    ASSERT_TRUE(
        ::CopyFileW(platform::to_wide(fake).c_str(), platform::to_wide(program()).c_str(), FALSE))
        << fake;
  }

  std::string program() const { return temp_ / "yt-dlp.exe"; }

  // The steps the child plays, with -J among its options or without.
  void script(const json& steps) {
    testing_support::write_file(temp_ / "scenario.json",
                                json{{"query", steps}, {"download", steps}}.dump());
  }

  // The arguments of the child's last run, as its C runtime split them.
  std::vector<std::string> received() const {
    std::string calls = testing_support::read_file(temp_ / "calls.jsonl");
    // Trailing newlines are skipped first. With "[1]\n[2]\n", end is 6, the newline before it is
    // at 3, start becomes 4 and three characters, "[2]", are parsed. A log of one line has no
    // earlier newline and starts at 0.
    size_t end = calls.find_last_not_of('\n');
    size_t start = calls.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return json::parse(calls.substr(start, end + 1 - start)).get<std::vector<std::string>>();
  }

  TempFolder temp_;
};

TEST_F(WindowsProcessTest, EveryArgumentArrivesExactly) {
  script(json::array());
  for (const auto& c : testing_support::command_line_cases()) {
    std::vector<std::string> arguments = c.arguments;
    // The log includes the program name as argument zero, so the case's own first entry gives way
    // to the real path; a case needs at least one entry.
    arguments[0] = program();
    platform::Process child(setup(arguments));
    EXPECT_EQ(0, child.wait().code) << c.name;
    EXPECT_EQ(arguments, received()) << c.name;
  }
}

TEST_F(WindowsProcessTest, ReadsLinesServesTheErrorStreamAndReportsTheStatus) {
  // "third" gets its \r in one write and its \n in a later one, with error output between them,
  // yet must come back as one line with no empty line after it. "last" has no line break and is
  // still returned.
  script({{{"line", "first Grüße"}},
          {{"stderr", "WARNING: a\r\n"}},
          {{"stdout", "second\n\r\nthird\r"}},
          {{"stderr", "ERROR: b"}},
          {{"stdout", "\nlast"}},
          {{"exit", 3}}});
  std::string errors;
  std::vector<std::string> lines;
  {
    // Declared before the child, so it is destroyed after it and is still in place while the
    // child's last error output is passed on. The file is read once both are gone.
    testing_support::RedirectedErrorStream our_errors(temp_ / "stderr.txt");
    platform::Process child(
        setup({program()}, "", std::nullopt, [&](std::string_view piece) { errors += piece; }));
    while (auto line = child.read_stdout_line()) lines.push_back(*line);
    EXPECT_EQ(3, child.wait().code);
    EXPECT_FALSE(child.wait().signaled);
  }
  EXPECT_EQ((std::vector<std::string>{"first Grüße", "second", "", "third", "last"}), lines);
  EXPECT_EQ("WARNING: a\r\nERROR: b", errors);
  EXPECT_EQ("WARNING: a\r\nERROR: b", testing_support::read_file(temp_ / "stderr.txt"));
}

TEST_F(WindowsProcessTest, LargeInputAndOutputOnEveryStreamAtOnce) {
  // The child writes 3,000,000 error bytes before it reads any of the 6,291,456 input bytes, then
  // echoes these. Pipes hold far less, so serving the streams one after another would leave both
  // sides waiting.
  std::string input(6 << 20, 'i');
  script({{{"stderr", std::string(1000, 'e')}, {"times", 3000}},
          {{"echo_stdin", true}},
          {{"stdout_repeat", std::string(1000, 'o')}, {"times", 3000}}});
  // The child's error stream is passed to ours: keep these megabytes out of the log.
  testing_support::RedirectedErrorStream quiet;
  size_t error_bytes = 0;
  std::string output;
  {
    platform::Process child(setup({program()}, "", input,
                                  [&](std::string_view piece) { error_bytes += piece.size(); }));
    output = child.read_all_stdout();
    EXPECT_EQ(0, child.wait().code);
  }
  EXPECT_EQ(3000000u, error_bytes);
  EXPECT_EQ(input + std::string(3000000, 'o'), output);
}

// Started ahead of its input, the child waits for it; one never given reads its end.
TEST_F(WindowsProcessTest, InputGivenLaterReachesAWaitingChild) {
  script({{{"line", "started"}}, {{"echo_stdin", true}}, {{"line", "end"}}});
  platform::ProcessSetup later = setup({program()});
  later.input_later = true;
  {
    platform::Process child(later);
    EXPECT_EQ("started", child.read_stdout_line());
    std::string input(1 << 20, 'i');
    // The child prints "end" after its echo step has read to the end of input, so the input must
    // also be closed once these 1,048,576 bytes are delivered.
    child.give_input(input);
    EXPECT_EQ(input + "end\r\n", child.read_all_stdout());
    EXPECT_EQ(0, child.wait().code);
  }
  platform::Process never_given(later);
  EXPECT_EQ("started", never_given.read_stdout_line());
  // wait() alone has to bring the child's input to its end; otherwise the echo step would keep
  // waiting and the child would not exit.
  EXPECT_EQ(0, never_given.wait().code);
}

TEST_F(WindowsProcessTest, WithoutInputTheChildReadsNothing) {
  script({{{"echo_stdin", true}}, {{"line", "end"}}});
  platform::Process child(setup({program()}));
  EXPECT_EQ("end\r\n", child.read_all_stdout());
  EXPECT_EQ(0, child.wait().code);
}

TEST_F(WindowsProcessTest, RunsInTheGivenWorkingFolder) {
  std::string folder = temp_ / "Dossier ünïcode";
  platform::create_folder_tree(folder);
  script({{{"cwd", true}}});
  platform::Process child(setup({program()}, folder));
  EXPECT_EQ(folder, child.read_stdout_line().value_or("(none)"));
  EXPECT_EQ(0, child.wait().code);
}

std::string start_failure(const platform::ProcessSetup& setup) {
  try {
    platform::Process child(setup);
  } catch (const platform::ProcessError& e) {
    return e.what();
  }
  // Matches none of the expected messages, so an unexpected start shows up as a failed comparison.
  return "(started)";
}

TEST_F(WindowsProcessTest, FailuresToStartNameTheProgramAndTheReason) {
  std::string missing = temp_ / "missing.exe";
  EXPECT_EQ("cannot start " + missing + ": " + platform::error_text(ERROR_FILE_NOT_FOUND),
            start_failure(setup({missing, "-J"})));
  std::string folder = temp_ / "no such folder";
  EXPECT_EQ("cannot start " + program() + " in folder " + folder + ": " +
                platform::error_text(ERROR_DIRECTORY),
            start_failure(setup({program()}, folder)));
  // cmd.exe would take the arguments apart by rules of its own.
  for (std::string batch : {"run.bat", "RUN.CMD", "run.bat. "}) {
    // The files really exist, so the refusal comes from their kind and not from a missing file.
    // Win32 drops trailing dots and spaces from a name, which makes "run.bat. " another spelling
    // of run.bat.
    testing_support::write_file(temp_ / batch, "@echo off\r\n");
    EXPECT_EQ("cannot start " + (temp_ / batch) + ": batch files are not run",
              start_failure(setup({temp_ / batch, "x"})));
  }
}

// The program the child started, ended at the end of the scope if it is still running.
class Sleeper {
 public:
  // The open handle keeps referring to this process even after it ends, so its pid cannot pass to
  // another one meanwhile. OpenProcess returns null when the pid names no process.
  explicit Sleeper(const std::string& pid_file)
      : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                              std::stoul(testing_support::read_file(pid_file)))) {}
  ~Sleeper() {
    if (handle_ == nullptr) return;
    ::TerminateProcess(handle_, 1);
    ::CloseHandle(handle_);
  }
  bool started() const { return handle_ != nullptr; }
  // Waits up to 10 seconds. Needs started(): waiting on a null handle fails and gives false.
  bool ends_soon() const { return ::WaitForSingleObject(handle_, 10000) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

TEST_F(WindowsProcessTest, KillEndsTheChildWithEveryProgramItStarted) {
  script({{{"spawn_sleeper", "sleeper.pid"}}, {{"line", "spawned"}}, {{"sleep", 600}}});
  platform::Process child(setup({program()}));
  // The child prints this after the spawn step, so the pid file can be read now. Its 600-second
  // sleep keeps it running until kill().
  ASSERT_EQ("spawned", child.read_stdout_line().value_or("(none)"));
  Sleeper sleeper(temp_ / "sleeper.pid");
  ASSERT_TRUE(sleeper.started());
  child.kill();
  EXPECT_TRUE(sleeper.ends_soon());
  EXPECT_NE(0, child.wait().code);
}

TEST_F(WindowsProcessTest, DestroyingARunningChildEndsItsPrograms) {
  script({{{"spawn_sleeper", "sleeper.pid"}}, {{"line", "spawned"}}, {{"sleep", 600}}});
  // Held by pointer so that reset() can destroy the child while the sleeper's handle is still open
  // to watch the result.
  auto child = std::make_unique<platform::Process>(setup({program()}));
  ASSERT_EQ("spawned", child->read_stdout_line().value_or("(none)"));
  Sleeper sleeper(temp_ / "sleeper.pid");
  ASSERT_TRUE(sleeper.started());
  child.reset();
  EXPECT_TRUE(sleeper.ends_soon());
}

// A program the child started holds its streams after the child's end: each way of
// reading ends with what the child wrote, the child's own status, and the program ended.
TEST_F(WindowsProcessTest, TheChildsEndEndsTheStreamsAProgramItStartedHolds) {
  script({{{"spawn_sleeper", "sleeper.pid"}, {"holds_stdout", true}},
          {{"line", "first"}},
          {{"stdout", "last"}},
          {{"exit", 3}}});
  for (const char* reading : {"lines", "all", "wait alone"}) {
    platform::Process child(setup({program()}));
    std::string read;
    if (reading == std::string("lines")) {
      while (auto line = child.read_stdout_line()) read += *line + "|";
      EXPECT_EQ("first|last|", read) << reading;
    } else if (reading == std::string("all")) {
      EXPECT_EQ("first\r\nlast", child.read_all_stdout()) << reading;
    }
    EXPECT_EQ(3, child.wait().code) << reading;  // 120 had the program not started
    // The sleeper may have ended before its pid is opened, so a failed open counts as success
    // here.
    Sleeper sleeper(temp_ / "sleeper.pid");
    EXPECT_TRUE(!sleeper.started() || sleeper.ends_soon()) << reading;  // gone, or going
  }
}

}  // namespace
}  // namespace mirelune
