#include "core/output.h"

#include <cstring>

#include "platform/platform.h"

namespace mirelune {

StreamOutput::StreamOutput(std::FILE* stream) : stream_(stream) {}

void StreamOutput::line(std::string_view text) {
  // One write per line keeps a line whole when the reader sees it.
  std::string buffer(text);
  buffer += platform::line_end();
  std::fwrite(buffer.data(), 1, buffer.size(), stream_);
  std::fflush(stream_);
}

}  // namespace mirelune
