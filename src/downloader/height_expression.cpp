// The height plan written as a stream-selection expression for the planner's download session.
#include "downloader/height_expression.h"

#include <optional>
#include <vector>

#include "core/text.h"
#include "downloader/download_planner.h"

namespace mirelune {
namespace {

// yt-dlp's own default, the expression's last alternative.
const char kDefault[] = "bv*+ba/b";

bool is_plain_name_char(char c) { return is_word_char(c) || c == '.' || c == '-'; }

// `text` as the value of yt-dlp's [ext=...] filter: bare when it is a name, else quoted
// (so that "720" or "1k" is never read as a number). nullopt when no value carries it:
// the empty text, or bytes outside printable ASCII that yt-dlp's tokenizer may not keep.
std::optional<std::string> ext_filter(const std::string& text) {
  if (text.empty()) return std::nullopt;
  bool plain = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    plain = plain && is_plain_name_char(c);
  }
  if (plain) return "[ext=" + text + "]";
  std::string quoted = "[ext=\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"]";
}

}  // namespace

std::string height_expression(const std::string& height_text, const std::string& output_format) {
  std::optional<std::string> height = requested_height(height_text);
  std::optional<std::string> ext = ext_filter(output_format);
  std::vector<std::string> passes;
  auto pass = [&](const std::string& height_test, bool same_container) {
    if (same_container && !ext) return;
    passes.push_back("w*[vcodec!=?none]" + height_test + (same_container ? *ext : ""));
  };
  bool negative = height && (*height)[0] == '-';
  if (height) {
    // Candidates have a height other than zero, so for zero the exact passes choose nothing
    // and "at least" means above zero. yt-dlp's filters cannot write a negative number.
    bool positive = !negative && *height != "0";
    if (positive) {
      pass("[height=" + *height + "]", true);
      pass("[height=" + *height + "]", false);
    }
    std::string at_least = positive ? "[height>=" + *height + "]" : "[height>0]";
    pass(at_least, true);
    pass(at_least, false);
  }

  std::string expression;
  if (!passes.empty()) {
    std::string group = "(";
    for (const std::string& p : passes) group += (group.size() > 1 ? "/" : "") + p;
    group += ")";
    expression = group + "+wa/" + group + "/";
  }
  if (height && !negative) expression += fallback_expression(*height, ext) + "/";
  return expression + kDefault;
}

bool expression_covers_fallback(const std::string& height_text, const std::string& output_format,
                                const std::string& fallback) {
  // As height_expression writes its fall-back: for a height of at least zero alone.
  std::optional<std::string> height = requested_height(height_text);
  if (!height || (*height)[0] == '-') return false;
  return fallback == fallback_expression(*height, ext_filter(output_format));
}

}  // namespace mirelune
