// The video_info record of `info`, summarised from the metadata record.
#include "downloader/video_info.h"

#include "core/values.h"
#include "downloader/format_entry.h"
#include "downloader/printed_form.h"

namespace mirelune {
namespace {

// Present keys pass through unchanged, even when empty; only absence takes the default.
Record value_or(const Record& record, const char* key, Record fallback) {
  auto it = record.find(key);
  return it == record.end() ? std::move(fallback) : *it;
}

// An empty "resolution" is passed over like a missing one. Width 1920 and height 1080 then give
// "1920x1080"; if either is missing or zero, the result is the empty text.
Record resolution_of(const Record& entry) {
  if (has_non_empty(entry, "resolution")) return entry["resolution"];
  if (has_non_empty(entry, "width") && has_non_empty(entry, "height"))
    return printed_form(entry["width"]) + "x" + printed_form(entry["height"]);
  return "";
}

// A size of null or 0 gives way to the approximate one, which passes through even when it is null.
Record filesize_of(const Record& entry) {
  if (has_non_empty(entry, "filesize")) return entry["filesize"];
  return value_or(entry, "filesize_approx", 0);
}

}  // namespace

Record summarize_video_info(const Record& metadata) {
  // Comes first because it throws when `metadata` is no keyed record, before value_or looks up
  // keys in it.
  const Record* found = find_formats(metadata);
  Record info = Record::object();
  info["title"] = value_or(metadata, "title", "Unknown");
  info["duration"] = value_or(metadata, "duration", 0);
  info["uploader"] = value_or(metadata, "uploader", "Unknown");
  info["view_count"] = value_or(metadata, "view_count", 0);
  info["thumbnail"] = value_or(metadata, "thumbnail", "");
  Record formats = Record::array();
  // Without a "formats" key the summary still gets an empty list; a null one throws in
  // format_list.
  if (found != nullptr) {
    for (const Record& item : format_list(*found)) {
      // One entry that is no keyed record fails the whole summary, whereas the planner skips such
      // entries.
      const Record& entry = format_entry(item);
      if (is_none_codec(entry, "vcodec")) continue;
      Record summary = Record::object();
      summary["format_id"] = value_or(entry, "format_id", "");
      summary["ext"] = value_or(entry, "ext", "");
      summary["resolution"] = resolution_of(entry);
      summary["filesize"] = filesize_of(entry);
      // Null, "" and other empty heights are reported as 0, so they do not pass through as
      // value_or would let them.
      summary["quality"] = has_non_empty(entry, "height") ? entry["height"] : Record(0);
      formats.push_back(std::move(summary));
    }
  }
  info["formats"] = std::move(formats);
  return info;
}

}  // namespace mirelune
