// The option set in yt-dlp's own terms: the command-line options it maps to (the
// arguments of each kind of run are yt_dlp_arguments.h's). With those, the only place that
// writes yt-dlp's command line; the option set's values it hands on as they are (a
// "format" expression, the text of an "outtmpl" template), and those the downloader writes
// in yt-dlp's syntax.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/path.h"
#include "extractor/extractor.h"
#include "extractor/title_fit.h"
#include "platform/file_system.h"

namespace mirelune {

/// An option set turned into yt-dlp's options.
struct MappedOptions {
  std::vector<std::string> common;     // for every run
  std::vector<std::string> download;   // for downloads alone
  bool progress = false;               // progress hooks are given
  std::optional<size_t> template_at;   // index in `common` of the output template
  std::optional<std::string> folder;   // the template's folder, separator ended, when known
  std::string ffmpeg_location;         // absolute, or ""
  bool device_names = false;           // file names are Windows', where "CON.mp4" is a device
  platform::FileNameLimit name_limit;  // of the file system the files are written on
};

/// Throws ExtractorError: "option set entry "KEY" cannot be handed to yt-dlp: WHY".
[[noreturn]] void unusable_option(const std::string& key, const std::string& why);

/// Throws ExtractorError for an option set entry, or a value, that has no yt-dlp form, and
/// "the folder FOLDER is too deep for Windows: the paths of its files would pass 259
/// characters" for an output template whose folder leaves a title no room (Windows' path
/// limit). The option set's folder goes into the output template as plain text
/// (template_literal), absolute; a template given whole names its folder itself
/// (template_folder). Relative paths are made absolute by `files`: yt-dlp runs in a folder
/// of its own.
MappedOptions map_options(const OptionSet& options, const platform::FileSystem& files);

/// The room for a title in the files that the mapped output template names (title_fit.h's
/// title_room, the path limit counted where file names are Windows'); nothing when its
/// folder leaves not one character.
std::optional<TitleRoom> mapped_title_room(const MappedOptions& mapped);

}  // namespace mirelune
