// The one-line form of a text and StreamOutput, the Output of the program's two streams.
#include "core/output.h"

#include <utility>

#include "core/hex.h"
#include "core/utf8.h"

namespace mirelune {

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded next = utf8::decode(text.substr(i));
    char32_t code = next.code;
    if (!next.valid) {
      // Not UTF-8: passed on as it is, it cannot end a line.
      out.append(text.substr(i, next.length));
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if ((code < 0x20 && code != '\t') || (code >= 0x7f && code <= 0x9f) || code == 0x2028 ||
               code == 0x2029) {
      append_unicode_escape(out, static_cast<unsigned>(code));
    } else {
      out.append(text.substr(i, next.length));
    }
    i += next.length;
  }
  return out;
}

void Output::lines(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) line(text);
}

StreamOutput::StreamOutput(std::function<bool(std::string_view line)> write_line,
                           std::string line_end,
                           std::function<void(std::string_view line)> write_warning,
                           std::function<void()> on_failure)
    : write_line_(std::move(write_line)),
      line_end_(std::move(line_end)),
      write_warning_(std::move(write_warning)),
      on_failure_(std::move(on_failure)) {}

void StreamOutput::line(std::string_view text) { write(one_line(text) + line_end_); }

void StreamOutput::lines(const std::vector<std::string>& texts) {
  std::string buffer;
  for (const std::string& text : texts) buffer += one_line(text) + line_end_;
  write(buffer);
}

// One write per call keeps its lines whole when the reader sees them.
void StreamOutput::write(const std::string& buffer) {
  if (!write_line_(buffer) && on_failure_) on_failure_();
}

void StreamOutput::warning(std::string_view text) {
  std::string buffer = one_line(text);
  buffer += line_end_;
  write_warning_(buffer);
}

}  // namespace mirelune
