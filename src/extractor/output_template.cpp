// Plain text written in yt-dlp's output-template syntax, and the folder a template names.
#include "extractor/output_template.h"

namespace mirelune {

namespace {

constexpr std::string_view kDollar = "%(mirelune_literal|$)s";

}  // namespace

std::string template_literal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '$') {
      escaped += kDollar;
      continue;
    }
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

std::optional<std::string> template_folder(std::string_view path, PathStyle style) {
  const size_t end = path.size() - file_name_of(style, path).size();
  if (end == 0) return std::nullopt;
  std::string folder;
  for (size_t i = 0; i < end; ++i) {
    if (path.compare(i, kDollar.size(), kDollar) == 0 && i + kDollar.size() <= end) {
      folder += '$';  // as template_literal() writes it
      i += kDollar.size() - 1;
      continue;
    }
    if (path[i] == '$') return std::nullopt;  // a variable
    if (path[i] == '%') {
      if (i + 1 >= end || path[i + 1] != '%') return std::nullopt;  // a field
      ++i;
    }
    folder += path[i];
  }
  return folder;
}

}  // namespace mirelune
