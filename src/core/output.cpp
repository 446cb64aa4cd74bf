#include "core/output.h"

#include <utility>

namespace mirelune {

StreamOutput::StreamOutput(std::FILE* stream, std::string line_end)
    : stream_(stream), line_end_(std::move(line_end)) {}

void StreamOutput::line(std::string_view text) {
  // One write per line keeps a line whole when the reader sees it.
  std::string buffer(text);
  buffer += line_end_;
  std::fwrite(buffer.data(), 1, buffer.size(), stream_);
  std::fflush(stream_);
}

}  // namespace mirelune
