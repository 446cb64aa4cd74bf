// The readers of a metadata record's "formats" list and its entries.
#include "downloader/format_entry.h"

#include <stdexcept>
#include <string>

namespace mirelune {

// The match is exact: an absent key, null or "None" gives false, so callers treat the stream as
// having that medium.
bool is_none_codec(const Record& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == "none";
}

// Only an absent key gives nullptr. A null value comes back as a pointer to it, which format_list
// then refuses. The pointer refers into `metadata`, which must outlive it.
const Record* find_formats(const Record& metadata) {
  if (!metadata.is_object()) throw std::runtime_error("metadata record is not a keyed record");
  auto it = metadata.find("formats");
  return it == metadata.end() ? nullptr : &*it;
}

const Record& format_list(const Record& formats) {
  if (!formats.is_array())
    throw std::runtime_error(std::string("metadata record has \"formats\" ") +
                             (formats.is_null() ? "null" : "that is not a list"));
  return formats;
}

const Record& format_entry(const Record& entry) {
  if (!entry.is_object()) throw std::runtime_error("format entry is not a keyed record");
  return entry;
}

}  // namespace mirelune
