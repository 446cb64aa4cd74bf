// A record handed back to yt-dlp.
#include "extractor/yt_dlp_record.h"

#include "core/json_writer.h"

namespace mirelune {

// ASCII alone, since the program reads its standard input in the console's encoding.
// Without "webpage_url", a failed download is reported as such instead of being retried by
// extracting the address again.
std::string reload_input(const Record& record) {
  std::string out;
  append_json(out, record, kCompactJson, "webpage_url");
  out += '\n';
  return out;
}

}  // namespace mirelune
