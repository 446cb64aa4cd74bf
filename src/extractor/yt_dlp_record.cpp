// A record handed back to yt-dlp.
#include "extractor/yt_dlp_record.h"

#include "core/json_writer.h"

namespace mirelune {

// ASCII alone, since the program reads its standard input in the console's encoding.
// Without "webpage_url", a failed download is reported as such instead of being retried by
// extracting the URL again. yt-dlp puts the date after a live stream's title each time
// it processes the record, and keeps the title it was given as "fulltitle": the record goes
// back with that title, so that the file name holds the date once.
std::string reload_input(const Record& record) {
  std::string out;
  auto live = record.is_object() ? record.find("is_live") : record.end();
  auto full_title = record.is_object() ? record.find("fulltitle") : record.end();
  if (live != record.end() && *live == true && full_title != record.end() &&
      full_title->is_string()) {
    Record undated = record;
    undated["title"] = *full_title;
    append_json(out, undated, kCompactJson, "webpage_url");
  } else {
    append_json(out, record, kCompactJson, "webpage_url");
  }
  out += '\n';
  return out;
}

}  // namespace mirelune
