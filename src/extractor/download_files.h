// Which names in the folder a yt-dlp download writes into (its working folder) are that
// download's own files, told exactly from the names yt-dlp reported for it and the endings
// it adds to them. The folder may hold what an earlier run of the same address left to be
// resumed, or whatever else was put there, so nothing is matched by a prefix or a pattern:
// a name the download's reports do not spell out is not the download's.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/path.h"
#include "core/record.h"

namespace mirelune {

/// What a name in the folder it writes into is to one download.
enum class DownloadFileKind {
  /// None of the others: not the download's, there before it began, or a name this
  /// rule does not give (a fragment already fetched, "N.part-Frag3", say).
  other,
  /// A file the download names as it stands: a stream, the merged or the final file.
  complete,
  /// A partial file of a reported name N: "N.part", "N.part-Frag<k>.part" (a fragment
  /// being fetched) or "N.ytdl" (the state of a fragment download).
  partial,
  /// The output of a post-processing step under way on a reported name N: N with
  /// ".temp" put before its extension ("T.temp.mp4" for "T.mp4").
  working,
};

/// The names one download reported, and the rule over them.
class DownloadFiles {
 public:
  /// `before`: the folder's names when the download began; without one, no name is the
  /// download's. `style` tells the folder separators of a reported path.
  DownloadFiles(std::optional<std::set<std::string>> before, PathStyle style);

  /// Notes the files that a metadata record of the download names: its "_filename" and
  /// "filename", and for a merge each stream of "requested_formats" under the name
  /// yt-dlp gives it ("T.f137.mp4" for format "137" with extension "mp4" of "T.mkv").
  void note_record(const Record& record);

  /// Notes the files that a progress report names ("filename" and "tmpfilename"); a
  /// ".part" ending is read back to the name it was added to.
  void note_report(const Record& report);

  /// Notes the file at `path` as a progress report names it.
  void note_path(const std::string& path);

  /// What `name` (a name directly in the folder) is to the download: other when it was
  /// there before the download began, else kind_by_name. Pure. Names compare as the file
  /// system of `style` compares them (file_name_key(): without letter case on Windows),
  /// the endings added to them as well; so do kind_by_name and was_there.
  DownloadFileKind kind_of(const std::string& name) const;

  /// What `name` is by the reported names alone, whenever it was made. Pure.
  DownloadFileKind kind_by_name(const std::string& name) const;

  /// Whether `name` was in the folder when the download began; true when that is unknown.
  bool was_there(const std::string& name) const;

 private:
  void note_name(const std::string& path);
  // The one comparison of names: the file system's key of `name`.
  std::string key(const std::string& name) const;

  PathStyle style_;
  std::optional<std::set<std::string>> before_;  // keys of the names there before
  std::set<std::string> names_;  // keys of the reported file names, without folder or ".part"
};

/// Python's os.path.splitext on a name without folder, as yt-dlp splits names: the last
/// dot that follows some other character than a dot starts the extension ("T.mp4" gives
/// "T" and ".mp4"; ".mp4" and "T" have none).
std::pair<std::string, std::string> split_extension(const std::string& name);

/// yt-dlp's prepend_extension: `name` with "." and `extension` put before its own
/// extension ("T.mp4" and "temp" give "T.temp.mp4"), or after the whole name when it has
/// none. An extension is what Python's os.path.splitext takes for one.
std::string prepend_extension(const std::string& name, const std::string& extension);

}  // namespace mirelune
