#include "extractor/error_stream_tail.h"

#include <utility>

namespace mirelune {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void append_bounded(std::string& text, std::string_view piece, size_t limit) {
  if (text.size() < limit) text.append(piece.substr(0, limit - text.size()));
}

}  // namespace

std::string trim_space(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

ErrorStreamTail::ErrorStreamTail(std::string marker, size_t limit)
    : marker_(std::move(marker)), limit_(limit) {}

void ErrorStreamTail::append(std::string_view piece) {
  std::string joined = carry_;
  joined.append(piece);
  size_t found = joined.rfind(marker_);
  if (found != std::string::npos) {
    after_marker_.emplace();
    append_bounded(*after_marker_, std::string_view(joined).substr(found + marker_.size()), limit_);
  } else if (after_marker_) {
    append_bounded(*after_marker_, piece, limit_);
  }
  size_t keep = marker_.empty() ? 0 : marker_.size() - 1;
  carry_ = joined.size() > keep ? joined.substr(joined.size() - keep) : joined;

  for (char c : piece) {
    if (c == '\n') {
      std::string line = trim_space(line_);
      if (!line.empty()) last_line_ = std::move(line);
      line_.clear();
    } else if (line_.size() < limit_) {
      line_ += c;
    }
  }
}

std::optional<std::string> ErrorStreamTail::after_last_marker() const { return after_marker_; }

std::string ErrorStreamTail::last_line() const {
  std::string line = trim_space(line_);
  return line.empty() ? last_line_ : line;
}

}  // namespace mirelune
