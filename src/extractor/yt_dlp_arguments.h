// The arguments of each kind of yt-dlp run from the mapped option set: a query that prints
// its record, and a download with the marks that sort its lines.
#pragma once

#include <string>
#include <vector>

#include "extractor/yt_dlp_options.h"

namespace mirelune {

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

}  // namespace mirelune
