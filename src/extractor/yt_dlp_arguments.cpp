// The arguments of each kind of yt-dlp run, and the marks of a download run's lines.
#include "extractor/yt_dlp_arguments.h"

#include <random>

#include "core/hex.h"
#include "extractor/title_fit.h"

namespace mirelune {
namespace {

// map_options() refused a template whose folder leaves a title no room; the least room
// serves one without a template.
TitleRoom title_room_of(const MappedOptions& mapped) {
  return mapped_title_room(mapped).value_or(TitleRoom{2, false, std::nullopt});
}

std::vector<std::string> start_arguments(const std::string& program, const MappedOptions& mapped,
                                         bool for_download) {
  std::vector<std::string> arguments = {program, "--ignore-config", "--encoding", "utf-8"};
  size_t first = arguments.size();
  arguments.insert(arguments.end(), mapped.common.begin(), mapped.common.end());
  if (for_download && mapped.template_at) {
    std::string& path = arguments[first + *mapped.template_at];
    path = fitted_template(path, title_room_of(mapped));
  }
  return arguments;
}

// Random, so that nothing else the program prints (a title, say) can begin with a mark.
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
  std::vector<std::string> fitted_title =
      fitted_title_arguments(mapped.device_names, title_room_of(mapped));
  arguments.insert(arguments.end(), fitted_title.begin(), fitted_title.end());
  // A skipped fragment leaves a hole in the file. yt-dlp's own FFmpeg steps run as they do
  // alone: what they break shows in the check of the finished file. A missing duration
  // prints as an unquoted NA in newer versions, which would make the finished file's line
  // no JSON: "|null" gives null there and "null" in older ones.
  arguments.insert(arguments.end(),
                   {"--abort-on-unavailable-fragments", "--print",
                    "post_process:" + marks.file + "{\"processing\": %(filepath)j}", "--print",
                    "after_move:" + marks.file +
                        "{\"finished\": %(filepath)j, \"duration\": %(duration|null)j}"});
  // Each entry that goes to its download, and each playlist's end: a run that ends with
  // status 0 before an entry's file or before its playlist's end is no whole download.
  arguments.insert(
      arguments.end(),
      {"--print",
       "before_dl:" + marks.file +
           "{\"downloading\": %(title|null)j, \"playlist_index\": %(playlist_index|null)j}",
       "--print", "playlist:" + marks.file + "{\"playlist_end\": %(title|null)j}"});
  if (print_records) arguments.insert(arguments.end(), {"-j", "--no-simulate"});
  if (from_record) {
    arguments.insert(arguments.end(), {"--load-info-json", "-"});
  } else {
    arguments.push_back("--");
    arguments.insert(arguments.end(), urls.begin(), urls.end());
  }
  return arguments;
}

}  // namespace mirelune
