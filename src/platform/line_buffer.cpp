// Bytes read from a child's stream, handed out line by line.
#include "platform/line_buffer.h"

namespace mirelune::platform {

std::optional<std::string> LineBuffer::next_line() {
  size_t end = bytes_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = bytes_.size();
    return std::nullopt;
  }
  size_t line_end = end;
  if (line_end > pos_ && bytes_[line_end - 1] == '\r') --line_end;
  std::string line = bytes_.substr(pos_, line_end - pos_);
  consume(end + 1);
  return line;
}

std::string LineBuffer::take_rest() {
  std::string rest = bytes_.substr(pos_);
  clear();
  return rest;
}

void LineBuffer::clear() {
  bytes_.clear();
  pos_ = scanned_ = 0;
}

// Drops the handed-out bytes once they fill most of the buffer, so that a long output is
// neither kept whole nor moved for every line.
void LineBuffer::consume(size_t next) {
  pos_ = scanned_ = next;
  if (pos_ == bytes_.size()) {
    clear();
  } else if (pos_ > (1u << 16) && pos_ * 2 > bytes_.size()) {
    bytes_.erase(0, pos_);
    pos_ = scanned_ = 0;
  }
}

}  // namespace mirelune::platform
