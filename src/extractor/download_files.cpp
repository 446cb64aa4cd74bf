// The exact-name rule for a download's own files, and yt-dlp's prepend_extension.
#include "extractor/download_files.h"

#include <utility>

namespace mirelune {
namespace {

const std::string kPart = ".part";
const std::string kFragment = ".part-Frag";
const std::string kState = ".ytdl";

// An extension as yt-dlp compares it: without its dot.
std::string bare(const std::string& extension) {
  return extension.empty() ? extension : extension.substr(1);
}

// yt-dlp's prepend_extension with an expected extension: put before the name's own one
// only when that is `expected` (or nothing is expected).
std::string prepend_extension(const std::string& name, const std::string& extension,
                              const std::string& expected) {
  auto [root, own] = split_extension(name);
  if (expected.empty() || bare(own) == expected) return root + "." + extension + own;
  return name + "." + extension;
}

// A fragment number as yt-dlp writes it ("%d" of a count from 1).
bool is_fragment_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
         (text[0] != '0' || text.size() == 1);
}

const std::string* text_at(const Record& record, const char* key) {
  auto value = record.find(key);
  return value != record.end() && value->is_string() ? &value->get_ref<const std::string&>()
                                                     : nullptr;
}

}  // namespace

std::pair<std::string, std::string> split_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string prepend_extension(const std::string& name, const std::string& extension) {
  auto [root, own] = split_extension(name);
  return root + "." + extension + own;
}

DownloadFiles::DownloadFiles(std::optional<std::set<std::string>> before, PathStyle style)
    : style_(style) {
  if (!before) return;
  before_.emplace();
  for (const std::string& name : *before) before_->insert(key(name));
}

std::string DownloadFiles::key(const std::string& name) const {
  return file_name_key(style_, name);
}

void DownloadFiles::note_record(const Record& record) {
  if (!record.is_object()) return;
  const std::string* file = nullptr;
  for (const char* key : {"filename", "_filename"}) {
    if (const std::string* path = text_at(record, key)) {
      note_name(*path);
      file = path;
    }
  }
  auto streams = record.find("requested_formats");
  if (file == nullptr || streams == record.end() || !streams->is_array()) return;
  // As yt-dlp names the streams of a merge: the file's extension, when it is the
  // record's, gives way to the stream's, with "f" and the format id before it.
  const std::string name = file_name_of(style_, *file);
  if (name.empty()) return;
  const std::string* merged = text_at(record, "ext");
  auto [root, own] = split_extension(name);
  const std::string base = merged != nullptr && bare(own) == *merged ? root : name;
  for (const Record& stream : *streams) {
    if (!stream.is_object()) continue;
    const std::string* id = text_at(stream, "format_id");
    const std::string* extension = text_at(stream, "ext");
    if (id == nullptr || extension == nullptr) continue;
    note_name(prepend_extension(base + "." + *extension, "f" + *id, *extension));
  }
}

void DownloadFiles::note_report(const Record& report) {
  if (!report.is_object()) return;
  for (const char* key : {"tmpfilename", "filename"})
    if (const std::string* path = text_at(report, key)) note_path(*path);
}

void DownloadFiles::note_path(const std::string& path) {
  std::string name = path;
  if (name.ends_with(kPart)) name.resize(name.size() - kPart.size());
  note_name(std::move(name));
}

void DownloadFiles::note_name(const std::string& path) {
  std::string name = file_name_of(style_, path);
  if (!name.empty()) names_.insert(key(name));
}

bool DownloadFiles::was_there(const std::string& name) const {
  return !before_ || before_->count(key(name)) > 0;
}

DownloadFileKind DownloadFiles::kind_of(const std::string& name) const {
  if (was_there(name)) return DownloadFileKind::other;
  return kind_by_name(name);
}

DownloadFileKind DownloadFiles::kind_by_name(const std::string& listed) const {
  // Every name and ending below is a key: a name as the file system compares it.
  const std::string name = key(listed);
  const std::string part = key(kPart), fragment_part = key(kFragment), state = key(kState);
  if (names_.count(name) > 0) return DownloadFileKind::complete;
  if (name.ends_with(state) && names_.count(name.substr(0, name.size() - state.size())) > 0)
    return DownloadFileKind::partial;
  std::string piece = name;
  if (piece.ends_with(part)) {
    piece.resize(piece.size() - part.size());
    if (names_.count(piece) > 0) return DownloadFileKind::partial;
    // A fragment being fetched: "N.part-Frag3.part".
    size_t fragment = piece.rfind(fragment_part);
    if (fragment != std::string::npos && fragment > 0 &&
        is_fragment_number(piece.substr(fragment + fragment_part.size())) &&
        names_.count(piece.substr(0, fragment)) > 0)
      return DownloadFileKind::partial;
  }
  const std::string temp = key("temp");
  for (const std::string& file : names_)
    if (prepend_extension(file, temp) == name) return DownloadFileKind::working;
  return DownloadFileKind::other;
}

}  // namespace mirelune
