// The option set mapped to yt-dlp's command-line options.
#include "extractor/yt_dlp_options.h"

#include "extractor/output_template.h"
#include "extractor/postprocessor_options.h"

namespace mirelune {

// Throws on every path, and the value readers below depend on that: count_value() ends on this
// call with no return after it.
void unusable_option(const std::string& key, const std::string& why) {
  throw ExtractorError("option set entry \"" + key + "\" cannot be handed to yt-dlp: " + why);
}

namespace {

// A null is refused like any other non-text, so a caller that accepts null has to test for it
// first, as the "format" entry does.
std::string text_value(const std::string& key, const Record& value) {
  if (!value.is_string()) unusable_option(key, "its value is not a text");
  return value.get<std::string>();
}

bool flag_value(const std::string& key, const Record& value) {
  if (!value.is_boolean()) unusable_option(key, "its value is not true or false");
  return value.get<bool>();
}

// A whole number, or a text such as "infinite" that yt-dlp reads itself.
std::string count_value(const std::string& key, const Record& value) {
  // Only integers pass as numbers: 10 becomes "10", while 10.0 is refused.
  if (value.is_number_integer()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  unusable_option(key, "its value is not a whole number");
}

// yt-dlp runs in its own folder, so a relative path would land there: make it ours.
std::string absolute_template(const std::string& path, const platform::FileSystem& files) {
  if (path.empty()) return path;
  std::string absolute = files.absolute_path(path);
  // An unchanged path was absolute already, so all of it stays a template and its fields still
  // work.
  if (absolute == path) return path;
  // The added folder must not read as template fields.
  if (absolute.size() < path.size() ||
      absolute.compare(absolute.size() - path.size(), path.size(), path) != 0)
    return absolute;
  // For "a/%(title)s" (11 characters) made "/work/a/%(title)s" (17), the first 6, "/work/", become
  // literal text and the last 11 are kept as written.
  return template_literal(std::string_view(absolute).substr(0, absolute.size() - path.size())) +
         path;
}

// The folder given as a value, absolute, before the template of the names within it.
std::string template_in(const std::string& folder, const std::string& names,
                        const platform::FileSystem& files, MappedOptions& mapped) {
  const std::string absolute = files.absolute_path(folder);
  const PathStyle style = files.path_style();
  // Kept without the literal escaping of the returned template, since title_room() measures this
  // folder and refuse_folder_too_deep() shows it to the user.
  mapped.folder = join_path(style, absolute, "");
  return join_path(style, template_literal(absolute), names);
}

// Before any transfer: yt-dlp would fail on the first file it opens there.
void refuse_folder_too_deep(const MappedOptions& mapped, PathStyle style) {
  if (!mapped_title_room(mapped)) {
    std::string folder = mapped.folder.value_or("");
    // Drops the closing separator for the message only; a folder of one character, such as "/",
    // stays whole.
    if (folder.size() > 1 && is_path_separator(style, folder.back())) folder.pop_back();
    throw ExtractorError("the folder " + folder +
                         " is too deep for Windows: the paths of its files would pass " +
                         std::to_string(kWindowsPathLimit) + " characters");
  }
}

}  // namespace

// Turns each entry into arguments in `common`, into `download` for those that only a download run
// takes, or into fields that later steps read. A single bad entry throws, so no partly mapped set
// is returned; open() passes the error on, while start_download_session() answers it with no
// session.
MappedOptions map_options(const OptionSet& options, const platform::FileSystem& files) {
  MappedOptions mapped;
  auto& out = mapped.common;
  mapped.device_names = files.path_style() == PathStyle::windows;
  mapped.name_limit = files.file_name_limit();
  if (!options.values.is_object()) throw ExtractorError("the option set is not a keyed record");
  for (auto it = options.values.begin(); it != options.values.end(); ++it) {
    const std::string& key = it.key();
    const Record& value = it.value();
    if (key == "outtmpl" && !options.folder.empty()) {
      out.insert(out.end(),
                 {"-o", template_in(options.folder, text_value(key, value), files, mapped)});
      // An index into `common`, valid because later entries only append. start_arguments() puts
      // four arguments in front, so index 1 here is index 5 there.
      mapped.template_at = out.size() - 1;
    } else if (key == "outtmpl") {
      out.insert(out.end(), {"-o", absolute_template(text_value(key, value), files)});
      mapped.template_at = out.size() - 1;
      // Reads the template just added, so it must come before another argument is appended.
      mapped.folder = template_folder(out.back(), files.path_style());
    } else if (key == "format") {
      // A null format adds no "-f", which leaves the choice to yt-dlp.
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
      if (!value.is_array()) unusable_option(key, "its value is not a list");
      for (const Record& step : value)
        out.insert(out.end(), {"--use-postprocessor", postprocessor_argument(step)});
    } else if (key == "postprocessor_args") {
      if (!value.is_object()) unusable_option(key, "its value is not a keyed record");
      for (auto arg = value.begin(); arg != value.end(); ++arg) {
        if (!arg.value().is_array()) unusable_option(key, "\"" + arg.key() + "\" is not a list");
        // Each word is quoted by itself before joining, so that a space inside one does not split
        // it when yt-dlp takes the single argument apart.
        std::string joined;
        for (const Record& word : arg.value()) {
          if (!word.is_string()) unusable_option(key, "\"" + arg.key() + "\" holds a non-text");
          if (!joined.empty()) joined += ' ';
          joined += shell_quoted(word.get<std::string>());
        }
        out.insert(out.end(), {"--postprocessor-args", argument_owner(arg.key()) + ":" + joined});
      }
    } else if (key == "ffmpeg_location") {
      // Made absolute because yt-dlp runs in another folder; the extractor's own media probes use
      // the same path.
      mapped.ffmpeg_location = files.absolute_path(text_value(key, value));
      out.insert(out.end(), {"--ffmpeg-location", mapped.ffmpeg_location});
    } else if (key == "progress_hooks") {
      if (!value.is_array()) unusable_option(key, "its value is not a list");
      // The callables travel beside the record, not in it, so only their number can be compared.
      if (value.size() != options.progress_hooks.size())
        unusable_option(key, "it does not match the callables given");
      // An empty list leaves progress off, and download_arguments() then asks for no progress
      // lines.
      mapped.progress = !value.empty();
    } else if (key == "quiet") {
      // Queries run with -J, which is quiet already.
      if (flag_value(key, value)) mapped.download.push_back("--quiet");
    } else {
      // An unknown entry stops the mapping, so a setting is not silently dropped.
      throw ExtractorError("option set entry \"" + key + "\" is not known to the yt-dlp extractor");
    }
  }
  // Waits for the end of the loop because the folder is known only once "outtmpl" has been read,
  // wherever it stands among the entries.
  refuse_folder_too_deep(mapped, files.path_style());
  return mapped;
}

// Both the check in map_options() and the title cutting in a download's arguments use this, so
// they work from the same room. Without a template the folder counts as "", meaning unknown.
std::optional<TitleRoom> mapped_title_room(const MappedOptions& mapped) {
  return title_room(mapped.folder.value_or(""), mapped.name_limit, mapped.device_names);
}

}  // namespace mirelune
