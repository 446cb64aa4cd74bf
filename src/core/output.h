// Everything the program prints goes through one Output, its lines for standard output and
// its warnings for the error stream, so that tests read them without capturing the
// process's streams.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

class Output {
 public:
  virtual ~Output() = default;

  /// Writes `text` as one whole line, ended by the platform's line end, and flushes it.
  /// `text` holds no line end of its own. Never throws but std::bad_alloc: what follows a
  /// line that cannot be written is the implementation's (StreamOutput's on_failure).
  virtual void line(std::string_view text) = 0;

  /// Writes each of `texts` as by line(), all in one write where the stream allows it, so
  /// that a reader that takes the first line and goes cannot cut the rest off.
  virtual void lines(const std::vector<std::string>& texts);

  /// Writes `text` as one whole line on the error stream: a diagnostic of ours (a warning,
  /// a usage error, a failure) for the person reading it, which the front end does not
  /// read. The one writer of our own lines there. `text` holds no line end of its own.
  /// Never throws but std::bad_alloc.
  virtual void warning(std::string_view text) = 0;
};

/// `text` with every character that could end or hide a line written as an escape: "\n",
/// "\r", and "\uXXXX" for the other C0 and C1 controls, DEL, U+2028 and U+2029. Tabs and
/// all other text, non-ASCII letters and bytes that are not UTF-8 included, stay as they are.
std::string one_line(std::string_view text);

/// Lines to `write_line` (in the program, the writer of standard output, which waits while
/// a slow reader's pipe is full), each ended by `line_end` (the platform's) and handed over
/// whole in one call as it is written; warnings, as whole lines with the same end, to
/// `write_warning` (in the program, a writer to the error stream that a closed stream does
/// not end). Each line goes out as one_line(text): text from outside cannot begin a line
/// of its own. A line that cannot be written (`write_line` returns false: the stream
/// closed, its reader gone) calls `on_failure`: in the program, the end of the run, since
/// whoever would read the lines has gone.
class StreamOutput : public Output {
 public:
  StreamOutput(std::function<bool(std::string_view line)> write_line, std::string line_end,
               std::function<void(std::string_view line)> write_warning,
               std::function<void()> on_failure = {});
  void line(std::string_view text) override;
  void lines(const std::vector<std::string>& texts) override;
  void warning(std::string_view text) override;

 private:
  void write(const std::string& buffer);

  std::function<bool(std::string_view line)> write_line_;
  std::string line_end_;
  std::function<void(std::string_view line)> write_warning_;
  std::function<void()> on_failure_;
};

}  // namespace mirelune
