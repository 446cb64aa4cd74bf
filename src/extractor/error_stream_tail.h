// What the failure text of a child is made from, kept from its error stream within a
// fixed bound however much it writes: the text from the last marker on, the last line, and
// the message of a Python traceback that ends the stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

class ErrorStreamTail {
 public:
  /// `limit` bounds each kept text; a longer one keeps its first `limit` bytes.
  explicit ErrorStreamTail(std::string marker, size_t limit = 1 << 20);

  /// Takes the next piece of the stream; a marker may be split across pieces.
  void append(std::string_view piece);

  /// The text after the last marker up to the end of the stream, or std::nullopt when
  /// no marker was seen.
  std::optional<std::string> after_last_marker() const;

  /// The last line holding anything but white space, trimmed; "" when none.
  std::string last_line() const;

  /// When a Python traceback ends the stream, the text of the exception on its last line
  /// ("[x] failed" of "pkg.SomeError: [x] failed"); otherwise std::nullopt.
  std::optional<std::string> traceback_message() const;

 private:
  std::string marker_;
  size_t limit_;
  std::string carry_;  // the stream's last bytes, fewer than the marker's length
  std::optional<std::string> after_marker_;
  std::string line_;       // the line being written
  std::string last_line_;  // the last complete line that was not blank, untrimmed
  // Where a Python traceback's lines stand: after its first line among the frames, then
  // on the exception line that ends it, which only the end of the stream may follow.
  enum class Traceback { kNone, kFrames, kException };
  static Traceback after_line(Traceback state, std::string_view line);
  Traceback traceback_ = Traceback::kNone;
};

/// Whether a stream, taken in pieces, held any of some words anywhere in it.
class WordWatch {
 public:
  explicit WordWatch(std::vector<std::string> words);

  /// Takes the next piece of the stream; a word may be split across pieces.
  void append(std::string_view piece);

  bool seen() const { return seen_; }

 private:
  std::vector<std::string> words_;
  size_t keep_ = 0;    // the longest word's length less one
  std::string carry_;  // the stream's last bytes, fewer than `keep_ + 1`
  bool seen_ = false;
};

}  // namespace mirelune
