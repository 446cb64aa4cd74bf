#include "core/output.h"

#include <utility>

namespace mirelune {

namespace {

void append_escape(std::string& out, unsigned code) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 15];
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      append_escape(out, c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {  // C1 controls, NEL among them
      append_escape(out, next);
      ++i;
    } else if (c == 0xe2 && next == 0x80 && i + 2 < text.size() &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {  // U+2028, U+2029
      append_escape(out, text[i + 2] == '\xa8' ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

StreamOutput::StreamOutput(std::FILE* stream, std::string line_end)
    : stream_(stream), line_end_(std::move(line_end)) {}

void StreamOutput::line(std::string_view text) {
  // One write per line keeps a line whole when the reader sees it.
  std::string buffer = one_line(text);
  buffer += line_end_;
  std::fwrite(buffer.data(), 1, buffer.size(), stream_);
  std::fflush(stream_);
}

}  // namespace mirelune
