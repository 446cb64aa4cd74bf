// The option set in yt-dlp's own terms: the command-line options it maps to, and the
// arguments of each kind of run. The only place that writes yt-dlp's command line; the
// option set's values it hands on as they are (a "format" expression, the text of an
// "outtmpl" template), and those the downloader writes in yt-dlp's syntax.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/path.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// An option set turned into yt-dlp's options.
struct MappedOptions {
  std::vector<std::string> common;                // for every run
  std::vector<std::string> download;              // for downloads alone
  bool progress = false;                          // progress hooks are given
  std::optional<size_t> template_at;              // index in `common` of the output template
  std::string ffmpeg_location;                    // absolute, or ""
  std::vector<std::string> converted_extensions;  // of the files the steps write
  bool device_names = false;  // file names are Windows', where "CON.mp4" is a device
};

/// Throws ExtractorError for an option set entry, or a value, that has no yt-dlp form.
/// Relative paths are made absolute by `files`: yt-dlp runs in a folder of its own.
MappedOptions map_options(const OptionSet& options, const platform::FileSystem& files);

/// The arguments (program first) of a query of `url` that prints its record.
std::vector<std::string> query_arguments(const std::string& program, const MappedOptions& mapped,
                                         const std::string& url);

/// What a download run prints besides the program's own lines.
struct RunMarks {
  std::string progress;  // begins each progress report line, its JSON after it
  std::string file;      // begins each line on a file in post-processing or finished

  /// Marks that nothing else the program prints (a title, say) can begin with.
  static RunMarks random();
};

/// The arguments (program first) of a download of `urls`, or with `from_record` of the
/// record that the caller writes to the program's standard input (reload_input); with
/// `print_records` the program prints each record as a JSON line before its transfer.
std::vector<std::string> download_arguments(const std::string& program, const MappedOptions& mapped,
                                            const RunMarks& marks,
                                            const std::vector<std::string>& urls, bool from_record,
                                            bool print_records);

/// `record` as the program reads it back with --load-info-json -: one line of ASCII JSON
/// in nlohmann's compact form (ill-formed UTF-8 replaced), without its "webpage_url".
std::string reload_input(const Record& record);

/// What the program selected for a record it printed: its "format_id" ("V+A" for a merge).
std::optional<std::string> selected_format(const Record& record);

/// The folder that the mapped output template writes into (output_template.h's
/// template_folder); nothing without a template.
std::optional<std::string> template_folder(const MappedOptions& mapped, PathStyle style);

}  // namespace mirelune
