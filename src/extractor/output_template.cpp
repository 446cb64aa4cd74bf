// Plain text written in yt-dlp's output-template syntax.
#include "extractor/output_template.h"

namespace mirelune {

std::string template_literal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '$') {
      escaped += "%(mirelune_literal|$)s";
      continue;
    }
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

}  // namespace mirelune
