// A child program run directly, without a shell: its argument vector, its current folder,
// bytes fed to its standard input, its standard output read line by line as it arrives,
// its error stream passed through to ours as it comes; and the writer of our own standard
// output, which serves the children while it waits for a slow reader. The child runs in a
// process group (job) of its own, so that it is ended together with the programs it
// starts, and it never outlives this program. Code: process_posix.cpp (streams, waiting)
// with child_start_posix.cpp and child_start_linux.cpp (the start); process_windows.cpp
// with child_start_windows.cpp; the interruption ends in interruption.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune::platform {

/// A child that cannot be started or handled. what() names the program and the reason,
/// for instance "cannot start /usr/bin/yt-dlp: No such file or directory".
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessSetup {
  /// The program file's path first (not looked up on the search path), then its arguments,
  /// each handed over as one argument exactly as given.
  std::vector<std::string> arguments;
  /// The folder the child starts in (its current folder); empty keeps ours.
  std::string current_folder;
  /// Bytes for the child's standard input, written as the child reads them (any size);
  /// standard input is closed after them. Without them it reads the null device.
  std::optional<std::string> input;
  /// Called with each piece of the child's error stream as it arrives, after the piece has
  /// been written to our own error stream. Runs on the caller's thread, from within
  /// read_stdout_line(), read_all_stdout() and wait().
  std::function<void(std::string_view)> on_error_output;
  /// Standard input is a pipe whose bytes give_input() hands over once they are known (a
  /// program started ahead of its work waits there); `input` is then unused.
  bool input_later = false;
};

/// How a child ended.
struct ExitStatus {
  bool signaled = false;  ///< ended by a signal (POSIX) rather than by exiting
  int code = 0;           ///< the exit status, or the signal's number when `signaled`
};

/// One running child. Not copyable. All of the child's streams are served together while
/// any call below waits, so that no amount of output or input blocks either side.
///
/// Beyond the streams, the POSIX side watches two ends while it waits:
/// - Our own standard output: once its reader has gone (a pipe whose reading end is
///   closed), it calls end_for_lost_output(), which kills the child's group and ends us,
///   as the next line written would have.
/// - The child's own end (Linux: a pidfd): once the child has ended while programs it
///   started still hold its streams open, it kills the whole group at once, as those
///   programs work for nobody now; the streams then end and wait() reports the child's
///   own status.
/// Windows serves each stream on a thread of its own and watches the child's end too:
/// once the child has ended, what its pipes still hold is read for a short grace (200 ms),
/// then every program left in its job is ended, and a stream still held open after as long
/// again (by a program outside the job) is taken as ended; wait() reports the child's own
/// status, as on POSIX. A lost reader of ours is noticed there at the next line written
/// (Output ends us by end_for_lost_output()).
class Process {
 public:
  /// Starts the child. On success it runs, its streams connected as `setup` says. On
  /// failure nothing of it runs, and ProcessError is thrown: no program given, or one
  /// that cannot be started (missing, not executable, its current folder missing or not
  /// a folder: "cannot start PROGRAM in folder FOLDER: ...").
  explicit Process(const ProcessSetup& setup);
  /// Kills a child that is still running, with all its process group, and reaps it.
  /// Never throws.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Waits for the next line of the child's standard output. On success returns it
  /// without its line end ("\n", and a "\r" before it), the last piece even without a
  /// line end, or std::nullopt once the output has ended. On failure (the output cannot
  /// be read) throws ProcessError "cannot read the output of PROGRAM: ...".
  std::optional<std::string> read_stdout_line();

  /// Reads the child's standard output to its end. On success returns everything it
  /// wrote from here on, unchanged. On failure throws ProcessError as read_stdout_line().
  std::string read_all_stdout();

  /// With `input_later`: hands over the bytes for the child's standard input, written as
  /// the child reads them, then closes it. Once only; wait() closes an input never given.
  void give_input(std::string bytes);

  /// Waits for the child to end and reaps it; output not yet read is read and dropped.
  /// On success returns how it ended, the same status when called again. On failure
  /// (its output or its end cannot be read) throws ProcessError ("cannot wait for
  /// PROGRAM: ...", or as read_stdout_line()).
  ExitStatus wait();

  /// Ends the child and every program of its process group at once. wait() still reaps
  /// it. Does nothing once the child has been reaped. Never throws.
  void kill();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Serves the children's streams while it waits.
  friend bool write_standard_output(std::string_view bytes);
};

/// Writes `bytes` whole to this program's standard output; false when it cannot be written
/// (the stream closed, or its reader gone: the caller ends the run). A full pipe is a
/// reader that reads at its own pace, never a lost one: the write waits for room.
/// - POSIX: a pipe that its reader made non-blocking answers a full write with EAGAIN; the
///   write then polls for room and meanwhile serves the input and error streams of every
///   running child, so that none of them waits on a full pipe of its own. Their standard
///   output is not read meanwhile: it waits in its pipe, and a child that writes more
///   waits for us, so memory holds no more than the line being written.
/// - Windows: WriteFile waits while the pipe is full, and each child's streams are served
///   by threads of their own. Only a pipe set to PIPE_NOWAIT (rare) answers at once,
///   having written nothing; the write then tries again after a short sleep.
bool write_standard_output(std::string_view bytes);

/// Writes `bytes` to this program's error stream as a child's error output is passed on:
/// an error stream that is closed, or whose reader has gone, ends nothing, and after a
/// failed write nothing more is written there.
void write_error_stream(std::string_view bytes);

}  // namespace mirelune::platform
