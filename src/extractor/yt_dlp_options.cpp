// The option set mapped to yt-dlp's command-line options, and the arguments of each run.
#include "extractor/yt_dlp_options.h"

#include <cctype>
#include <map>
#include <random>
#include <string_view>

#include "core/combining_marks.h"
#include "core/hex.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "core/utf8.h"
#include "extractor/output_template.h"
#include "platform/platform.h"

namespace mirelune {
namespace {
[[noreturn]] void unusable(const std::string& key, const std::string& why) {
  throw ExtractorError("option set entry \"" + key + "\" cannot be handed to yt-dlp: " + why);
}

std::string text_value(const std::string& key, const Record& value) {
  if (!value.is_string()) unusable(key, "its value is not a text");
  return value.get<std::string>();
}

bool flag_value(const std::string& key, const Record& value) {
  if (!value.is_boolean()) unusable(key, "its value is not true or false");
  return value.get<bool>();
}

// A whole number, or a text such as "infinite" that yt-dlp reads itself.
std::string count_value(const std::string& key, const Record& value) {
  if (value.is_number_integer()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  unusable(key, "its value is not a whole number");
}

// yt-dlp runs in its own folder, so a relative path would land there: make it ours.
std::string absolute_template(const std::string& path, const platform::FileSystem& files) {
  if (path.empty()) return path;
  std::string absolute = files.absolute_path(path);
  if (absolute == path) return path;
  // The added folder must not read as template fields.
  if (absolute.size() < path.size() ||
      absolute.compare(absolute.size() - path.size(), path.size(), path) != 0)
    return absolute;
  return template_literal(std::string_view(absolute).substr(0, absolute.size() - path.size())) +
         path;
}

// NAME:KEY=VALUE;KEY=VALUE, which yt-dlp splits at the first ':', at each ';' and at each
// entry's first '='.
std::string postprocessor_argument(const Record& step) {
  const std::string key = "postprocessors";
  if (!step.is_object()) unusable(key, "a step is not a keyed record");
  auto name = step.find("key");
  if (name == step.end() || !name->is_string() || name->get<std::string>().empty())
    unusable(key, "a step has no \"key\" text");
  std::string text = name->get<std::string>();
  if (text.find(':') != std::string::npos)
    unusable(key, "the step name \"" + text + "\" holds a ':'");
  bool first = true;
  for (auto it = step.begin(); it != step.end(); ++it) {
    if (it.key() == "key") continue;
    std::string value;
    if (it.value().is_string())
      value = it.value().get<std::string>();
    else if (it.value().is_number_integer())
      value = it.value().dump();
    else
      unusable(key, "the value of \"" + it.key() + "\" is not a text or a whole number");
    if (it.key().empty() || it.key().find_first_of("=;") != std::string::npos)
      unusable(key, "the entry name \"" + it.key() + "\" is empty or holds '=' or ';'");
    if (value.find(';') != std::string::npos)
      unusable(key, "the value of \"" + it.key() + "\" holds a ';'");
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
    unusable(key, "\"" + name + "\" is not a name yt-dlp accepts");
  return owner;
}

// The extension of the file a post-processing step writes, when it names one.
std::optional<std::string> converted_extension(const Record& step) {
  auto text = [&](const char* key) -> std::string {
    auto found = step.find(key);
    return found != step.end() && found->is_string() ? found->get<std::string>() : "";
  };
  std::string name = text("key"), extension;
  if (name == "FFmpegVideoConvertor" || name == "FFmpegVideoRemuxer") {
    extension = text("preferedformat");
  } else if (name == "FFmpegExtractAudio") {
    static const std::map<std::string, std::string> by_codec = {
        {"aac", "m4a"}, {"alac", "m4a"}, {"vorbis", "ogg"}};
    extension = text("preferredcodec");
    if (auto found = by_codec.find(extension); found != by_codec.end()) extension = found->second;
    if (extension == "best") extension.clear();
  }
  if (extension.empty()) return std::nullopt;
  for (char c : extension)
    if (!is_word_char(c)) return std::nullopt;
  return extension;
}

// The room a title leaves in a file name for the longest name the program makes from it,
// that of a fragment of one stream of a merge, "T.f<format id>.<ext>.part-Frag<n>.part":
// for format ids up to 64 bytes, extensions up to 10 and fragment numbers up to 6 digits.
constexpr size_t kEndingsRoom = 2 + 64 + 1 + 10 + 10 + 6 + 5;

// The title's cut: in bytes on a file system that counts bytes, in characters where it
// counts UTF-16 units (two at most for one).
std::string title_cut() {
  const size_t room = platform::kFileNameLimit - kEndingsRoom;
  return platform::file_name_length_in_utf16_units() ? "." + std::to_string(room / 2) + "s"
                                                     : "." + std::to_string(room) + "B";
}

// The output template with each "%(title)s" field shortened to fit a file name. The
// program shortens after replacing the characters that a file name cannot hold, which
// may take three bytes for one; so the title is first replaced into a field of its own
// and cut there (`fitted_title_arguments()`).
std::string fitted_template(const std::string& path) {
  const std::string field = "%(mirelune_fit,mirelune_file_title,title)" + title_cut();
  static const std::string kTitle = "%(title)s";
  std::string fitted;
  for (size_t i = 0; i < path.size();) {
    if (path.compare(i, 2, "%%") == 0) {
      fitted += "%%";
      i += 2;
    } else if (path.compare(i, kTitle.size(), kTitle) == 0) {
      fitted += field;
      i += kTitle.size();
    } else {
      fitted += path[i++];
    }
  }
  return fitted;
}

// The combining marks as the members of a Python character class.
std::string combining_mark_members() {
  std::string members;
  for (size_t i = 0; i < kCombiningMarkRanges; ++i) {
    utf8::append(members, kCombiningMarks[i].first);
    if (kCombiningMarks[i].last == kCombiningMarks[i].first) continue;
    members += '-';
    utf8::append(members, kCombiningMarks[i].last);
  }
  return members;
}

// The Windows device names as a Python expression that ignores letter case.
std::string device_name_expression() {
  std::string names;
  for (std::string_view name : kWindowsDeviceNames) names += std::string(name) + "|";
  std::string digits;
  for (std::string_view digit : kWindowsDeviceDigits) digits += digit;
  for (std::string_view name : kWindowsNumberedDevices)
    names += std::string(name) + "[" + digits + "]|";
  names.pop_back();
  return "(?i:" + names + ")";
}

// The replaced title, marked where its file name would be a Windows device (is_windows_
// device_name(): "CON.mp4", "nul .x.mp4") by a "_" right after the device's name, then its
// cut without a character that is parted from the combining marks after it. The mark
// comes before the cut, which keeps it (it stands within the first five characters). The
// mark's expression reads "TITLE/_" and takes "_" into mirelune_mark only after a device
// name; the next step joins the parts again. The cut's expression reads "CUT/TITLE/" (the
// replaced title holds no '/') and keeps the cut when what follows it in the title is no
// mark, or else the cut without its last letter and that letter's marks.
std::vector<std::string> fitted_title_arguments(bool device_names) {
  static const std::string kMarks = combining_mark_members();
  const std::string mark = "[" + kMarks + "]";
  const std::string cut = "%(mirelune_file_title)" + title_cut();
  std::vector<std::string> arguments = {"--parse-metadata", "%(title)S:%(mirelune_file_title)s"};
  if (device_names) {
    arguments.insert(
        arguments.end(),
        {"--parse-metadata",
         "%(mirelune_file_title)s/_:(?s)^(?P<mirelune_stem>(?P<mirelune_device>" +
             device_name_expression() +
             "(?= *(?:\\.|/_\\Z)))?)(?P<mirelune_rest>.*)/"
             "(?P<mirelune_mark>(?(mirelune_device)_|))_?\\Z",
         "--parse-metadata",
         "%(mirelune_stem)s%(mirelune_mark)s%(mirelune_rest)s:%(mirelune_file_title)s"});
  }
  arguments.insert(arguments.end(), {"--parse-metadata",
                                     cut +
                                         "/%(mirelune_file_title)s/:(?s)^(?P<mirelune_fit>[^/]*?)"
                                         "(?:/(?P=mirelune_fit)(?!" +
                                         mark + ")|([^/" + kMarks + "]?" + mark +
                                         "*)/(?P=mirelune_fit)\\2" + mark + ")"});
  return arguments;
}
}  // namespace

MappedOptions map_options(const OptionSet& options, const platform::FileSystem& files) {
  MappedOptions mapped;
  auto& out = mapped.common;
  mapped.device_names = files.path_style() == PathStyle::windows;
  if (!options.values.is_object()) throw ExtractorError("the option set is not a keyed record");
  for (auto it = options.values.begin(); it != options.values.end(); ++it) {
    const std::string& key = it.key();
    const Record& value = it.value();
    if (key == "outtmpl") {
      out.insert(out.end(), {"-o", absolute_template(text_value(key, value), files)});
      mapped.template_at = out.size() - 1;
    } else if (key == "format") {
      if (!value.is_null()) out.insert(out.end(), {"-f", text_value(key, value)});
    } else if (key == "noplaylist") {
      out.push_back(flag_value(key, value) ? "--no-playlist" : "--yes-playlist");
    } else if (key == "retries") {
      out.insert(out.end(), {"--retries", count_value(key, value)});
    } else if (key == "fragment_retries") {
      out.insert(out.end(), {"--fragment-retries", count_value(key, value)});
    } else if (key == "ignoreerrors") {
      out.push_back(flag_value(key, value) ? "--no-abort-on-error" : "--abort-on-error");
    } else if (key == "postprocessors") {
      if (!value.is_array()) unusable(key, "its value is not a list");
      for (const Record& step : value) {
        out.insert(out.end(), {"--use-postprocessor", postprocessor_argument(step)});
        if (auto extension = converted_extension(step))
          mapped.converted_extensions.push_back(*extension);
      }
    } else if (key == "postprocessor_args") {
      if (!value.is_object()) unusable(key, "its value is not a keyed record");
      for (auto arg = value.begin(); arg != value.end(); ++arg) {
        if (!arg.value().is_array()) unusable(key, "\"" + arg.key() + "\" is not a list");
        std::string joined;
        for (const Record& word : arg.value()) {
          if (!word.is_string()) unusable(key, "\"" + arg.key() + "\" holds a non-text");
          if (!joined.empty()) joined += ' ';
          joined += shell_quoted(word.get<std::string>());
        }
        out.insert(out.end(), {"--postprocessor-args", argument_owner(arg.key()) + ":" + joined});
      }
    } else if (key == "ffmpeg_location") {
      mapped.ffmpeg_location = files.absolute_path(text_value(key, value));
      out.insert(out.end(), {"--ffmpeg-location", mapped.ffmpeg_location});
    } else if (key == "progress_hooks") {
      if (!value.is_array()) unusable(key, "its value is not a list");
      if (value.size() != options.progress_hooks.size())
        unusable(key, "it does not match the callables given");
      mapped.progress = !value.empty();
    } else if (key == "quiet") {
      // Queries run with -J, which is quiet already.
      if (flag_value(key, value)) mapped.download.push_back("--quiet");
    } else {
      throw ExtractorError("option set entry \"" + key + "\" is not known to the yt-dlp extractor");
    }
  }
  return mapped;
}

// A progress report line starts with this, so that nothing else yt-dlp prints (a title,

namespace {

std::vector<std::string> start_arguments(const std::string& program, const MappedOptions& mapped,
                                         bool for_download) {
  std::vector<std::string> arguments = {program, "--ignore-config", "--encoding", "utf-8"};
  size_t first = arguments.size();
  arguments.insert(arguments.end(), mapped.common.begin(), mapped.common.end());
  if (for_download && mapped.template_at) {
    std::string& path = arguments[first + *mapped.template_at];
    path = fitted_template(path);
  }
  return arguments;
}

std::string random_mark(const std::string& kind) {
  std::random_device device;
  std::string mark = "mirelune-" + kind + "-";
  for (int i = 0; i < 32; ++i) mark += hex_digit(device());
  return mark + ":";
}

}  // namespace

std::vector<std::string> query_arguments(const std::string& program, const MappedOptions& mapped,
                                         const std::string& url) {
  std::vector<std::string> arguments = start_arguments(program, mapped, false);
  arguments.insert(arguments.end(), {"-J", "--", url});
  return arguments;
}

RunMarks RunMarks::random() { return {random_mark("progress"), random_mark("file")}; }

std::vector<std::string> download_arguments(const std::string& program, const MappedOptions& mapped,
                                            const RunMarks& marks,
                                            const std::vector<std::string>& urls, bool from_record,
                                            bool print_records) {
  std::vector<std::string> arguments = start_arguments(program, mapped, true);
  arguments.insert(arguments.end(), mapped.download.begin(), mapped.download.end());
  // One line per progress update, never lines joined by carriage returns.
  arguments.push_back("--newline");
  if (mapped.progress) {
    arguments.insert(arguments.end(), {"--progress", "--progress-template",
                                       "download:" + marks.progress + "%(progress)j"});
  }
  std::vector<std::string> fitted_title = fitted_title_arguments(mapped.device_names);
  arguments.insert(arguments.end(), fitted_title.begin(), fitted_title.end());
  // A skipped fragment leaves a hole in the file; FFmpeg, without -xerror, exits 0 after
  // failing to write the end of an MP3 file. A missing duration prints as an unquoted NA
  // in newer versions, which would make the finished file's line no JSON: "|null" gives
  // null there and "null" in older ones.
  arguments.insert(
      arguments.end(),
      {"--abort-on-unavailable-fragments", "--postprocessor-args", "ffmpeg:-xerror", "--print",
       "post_process:" + marks.file + "{\"processing\": %(filepath)j}", "--print",
       "after_move:" + marks.file +
           "{\"finished\": %(filepath)j, \"duration\": %(duration|null)j}"});
  if (print_records) arguments.insert(arguments.end(), {"-j", "--no-simulate"});
  if (from_record) {
    arguments.insert(arguments.end(), {"--load-info-json", "-"});
  } else {
    arguments.push_back("--");
    arguments.insert(arguments.end(), urls.begin(), urls.end());
  }
  return arguments;
}

// ASCII alone, since the program reads its standard input in the console's encoding.
// Without "webpage_url", a failed download is reported as such instead of being retried by
// extracting the address again.
std::string reload_input(const Record& record) {
  std::string out;
  append_json(out, record, kCompactJson, "webpage_url");
  out += '\n';
  return out;
}

std::optional<std::string> selected_format(const Record& record) {
  if (!record.is_object()) return std::nullopt;
  auto id = record.find("format_id");
  if (id == record.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::string> template_folder(const MappedOptions& mapped, PathStyle style) {
  if (!mapped.template_at) return std::nullopt;
  return template_folder(mapped.common[*mapped.template_at], style);
}

}  // namespace mirelune
