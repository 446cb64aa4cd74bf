// Everything the program prints on standard output goes through one Output, so that
// tests read the lines without capturing the process's stream.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

class Output {
 public:
  virtual ~Output() = default;

  /// Writes `text` as one whole line, ended by the platform's line end, and flushes it.
  /// `text` holds no line end of its own.
  virtual void line(std::string_view text) = 0;
};

/// Lines to a C stream (standard output in the program), flushed as each is written.
class StreamOutput : public Output {
 public:
  explicit StreamOutput(std::FILE* stream);
  void line(std::string_view text) override;

 private:
  std::FILE* stream_;
};

/// Keeps the lines, for tests.
class CaptureOutput : public Output {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

}  // namespace mirelune
