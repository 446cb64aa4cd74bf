// Post-processing steps and their arguments in yt-dlp's command-line syntax.
#include "extractor/postprocessor_options.h"

#include <cctype>

#include "core/text.h"
#include "extractor/yt_dlp_options.h"

namespace mirelune {
// NAME:KEY=VALUE;KEY=VALUE, which yt-dlp splits at the first ':', at each ';' and at each
// entry's first '='.
std::string postprocessor_argument(const Record& step) {
  const std::string key = "postprocessors";
  if (!step.is_object()) unusable_option(key, "a step is not a keyed record");
  auto name = step.find("key");
  if (name == step.end() || !name->is_string() || name->get<std::string>().empty())
    unusable_option(key, "a step has no \"key\" text");
  std::string text = name->get<std::string>();
  if (text.find(':') != std::string::npos)
    unusable_option(key, "the step name \"" + text + "\" holds a ':'");
  bool first = true;
  for (auto it = step.begin(); it != step.end(); ++it) {
    if (it.key() == "key") continue;
    std::string value;
    if (it.value().is_string())
      value = it.value().get<std::string>();
    else if (it.value().is_number_integer())
      value = it.value().dump();
    else
      unusable_option(key, "the value of \"" + it.key() + "\" is not a text or a whole number");
    if (it.key().empty() || it.key().find_first_of("=;") != std::string::npos)
      unusable_option(key, "the entry name \"" + it.key() + "\" is empty or holds '=' or ';'");
    if (value.find(';') != std::string::npos)
      unusable_option(key, "the value of \"" + it.key() + "\" holds a ';'");
    text += first ? ':' : ';';
    first = false;
    text += it.key() + '=' + value;
  }
  return text;
}

// yt-dlp splits the arguments the way a POSIX shell would: single quotes keep everything.
std::string shell_quoted(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'')
      quoted += "'\"'\"'";
    else
      quoted += c;
  }
  return quoted + "'";
}

// The name yt-dlp looks the arguments up by: a step's "FFmpeg..." key without that prefix
// (its FFmpegExtractAudio step reads them as "ExtractAudio"); other names as given.
std::string argument_owner(const std::string& name) {
  const std::string key = "postprocessor_args";
  std::string owner = name;
  if (owner.size() > 6) {
    std::string head = owner.substr(0, 6);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "ffmpeg") owner = owner.substr(6);
  }
  // NAME or NAME+NAME, word characters only.
  size_t plus = owner.find('+');
  std::string first = owner.substr(0, plus);
  std::string second = plus == std::string::npos ? "x" : owner.substr(plus + 1);
  auto is_word = [](const std::string& part) {
    if (part.empty()) return false;
    for (char c : part)
      if (!is_word_char(c)) return false;
    return true;
  };
  if (!is_word(first) || !is_word(second))
    unusable_option(key, "\"" + name + "\" is not a name yt-dlp accepts");
  return owner;
}

}  // namespace mirelune
