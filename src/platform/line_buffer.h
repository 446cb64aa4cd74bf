// The bytes a child has written on standard output but not yet handed out, cut into lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune::platform {

class LineBuffer {
 public:
  void append(std::string_view bytes) { bytes_.append(bytes); }

  /// The next whole line without its line end ("\n", and a "\r" before it), or
  /// std::nullopt while no line end has arrived. Each byte is scanned once.
  std::optional<std::string> next_line();

  /// Everything not yet handed out, line ends included.
  std::string take_rest();

  bool empty() const { return pos_ == bytes_.size(); }
  void clear();

 private:
  void consume(size_t next);

  std::string bytes_;
  size_t pos_ = 0;      // handed out before this
  size_t scanned_ = 0;  // no line end in [pos_, scanned_)
};

}  // namespace mirelune::platform
