// The bounded tail of a child's error stream, and the watch for words in it.
#include "extractor/error_stream_tail.h"

#include <utility>

#include "core/text.h"

namespace mirelune {
namespace {

// Turns a stream that arrives in arbitrary pieces into a few bounded strings and flags. Each
// append searches the new piece joined to a short carry from the one before, so a match cut by a
// piece boundary is still found. Complete lines advance a traceback state as they end; the line
// still being written is judged only when a getter asks, without changing that state.
void append_bounded(std::string& text, std::string_view piece, size_t limit) {
  if (text.size() < limit) text.append(piece.substr(0, limit - text.size()));
}

// The text of a traceback's exception line, "module.Name: text" at the line's start.
std::optional<std::string> exception_text(std::string_view line) {
  size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  if (name.front() == '.' || name.back() == '.' || (name.front() >= '0' && name.front() <= '9'))
    return std::nullopt;
  for (char c : name)
    if (!is_word_char(c) && c != '.') return std::nullopt;
  std::string text = trim_space(line.substr(colon + 2));
  if (text.empty()) return std::nullopt;
  return text;
}

constexpr std::string_view kTracebackStart = "Traceback (most recent call last):";

}  // namespace

ErrorStreamTail::ErrorStreamTail(std::string marker, size_t limit)
    : marker_(std::move(marker)), limit_(limit) {}

void ErrorStreamTail::append(std::string_view piece) {
  std::string joined = carry_;
  joined.append(piece);
  // The carry is shorter than a non-empty marker, so a match always reaches into the new piece and
  // no marker is found twice. With marker "ERROR:", the pieces "ERR" and "OR: x" join to "ERROR:
  // x", and " x" is kept.
  size_t found = joined.rfind(marker_);
  if (found != std::string::npos) {
    after_marker_.emplace();
    append_bounded(*after_marker_, std::string_view(joined).substr(found + marker_.size()), limit_);
  } else if (after_marker_) {
    // Only the piece goes in: the carried bytes were already offered to the text by the call
    // before.
    append_bounded(*after_marker_, piece, limit_);
  }
  size_t keep = marker_.empty() ? 0 : marker_.size() - 1;
  carry_ = joined.size() > keep ? joined.substr(joined.size() - keep) : joined;

  for (char c : piece) {
    if (c == '\n') {
      if (!is_blank(line_)) {
        // The state is worked out first, because the move below takes the line's text away.
        traceback_ = after_line(traceback_, line_);
        last_line_ = std::move(line_);
      }
      line_.clear();
    } else if (line_.size() < limit_) {
      line_ += c;
    }
  }
}

std::optional<std::string> ErrorStreamTail::after_last_marker() const { return after_marker_; }

std::string ErrorStreamTail::last_line() const {
  return trim_space(is_blank(line_) ? last_line_ : line_);
}

// While the state is kFrames the line must not be empty, since its first character is read; both
// callers pass only lines that are not blank. A line after the exception line falls back to kNone,
// unless it starts a new traceback.
ErrorStreamTail::Traceback ErrorStreamTail::after_line(Traceback state, std::string_view line) {
  if (trim_space(line) == kTracebackStart) return Traceback::kFrames;
  // The frames are indented; the exception line is not.
  if (state == Traceback::kFrames && !is_space(line.front())) return Traceback::kException;
  return state == Traceback::kFrames ? state : Traceback::kNone;
}

std::optional<std::string> ErrorStreamTail::traceback_message() const {
  bool unended = !is_blank(line_);
  Traceback state = unended ? after_line(traceback_, line_) : traceback_;
  if (state != Traceback::kException) return std::nullopt;
  return exception_text(unended ? line_ : last_line_);
}

WordWatch::WordWatch(std::vector<std::string> words) : words_(std::move(words)) {
  // An empty word is skipped: its size less one would wrap around to the largest size_t.
  for (const std::string& word : words_)
    if (!word.empty() && word.size() - 1 > keep_) keep_ = word.size() - 1;
}

void WordWatch::append(std::string_view piece) {
  if (seen_) return;
  std::string joined = carry_;
  joined.append(piece);
  for (const std::string& word : words_)
    if (!word.empty() && joined.find(word) != std::string::npos) seen_ = true;
  carry_ = joined.size() > keep_ ? joined.substr(joined.size() - keep_) : joined;
}

}  // namespace mirelune
