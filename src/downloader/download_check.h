// The check of a finished file before it is the user's: yt-dlp's success is not taken on
// trust, since a skipped fragment, a transfer cut short under an index that states the
// whole, a full disk under a converter that exits 0, an older file of the same name, or an
// error page saved under a video's name all end with a file that is not the video.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// What FFmpeg's probe reads in the file at a path (Extractor::probe_media,
/// DownloadSession::probe_media).
using MediaProber = std::function<std::optional<MediaProbe>(const std::string& path)>;

/// The files whose check was no verdict, named in one warning each: those that a missing
/// probe or FFmpeg, or one that did not finish, left unchecked or unread.
struct CheckGaps {
  std::vector<std::string> unchecked;
  std::vector<std::string> unread;
  std::vector<std::string> probe_unfinished;
  std::vector<std::string> read_unfinished;
};

/// Checks the finished file `file` by its size and by `probe_media`: it must be there, not
/// empty, read as media with a stream and a playing time, complete, and, when its record
/// gives a playing time, within a second of it. Without a probe only the sizes are checked,
/// without FFmpeg the packets are not read; a probe or a read that did not finish is no
/// verdict: the file passes, named in `gaps`. Throws std::runtime_error naming the file
/// ("the downloaded file is empty (NAME)"), with " (No space left on device)" where its disk
/// has under 1 MiB left.
void check_downloaded_file(const DownloadedFile& file, const MediaProber& probe_media,
                           const platform::FileSystem& files, CheckGaps& gaps);

/// One warning for each kind of gap that `gaps` holds ("Warning: ffprobe not found; the
/// downloaded file was not checked (NAME)").
void warn_check_gaps(const CheckGaps& gaps, Output& out);

}  // namespace mirelune
