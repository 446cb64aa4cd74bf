// The finished-file check.
#include "downloader/download_check.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/path.h"
#include "downloader/printed_form.h"

namespace mirelune {
namespace {

// One warning for the files that `program` left unchecked (`why`: "not found", "did not
// finish"), as `what` says.
void warn_unchecked(const std::vector<std::string>& file_names, const std::string& program,
                    const std::string& why, const std::string& what, Output& out) {
  // An empty list prints nothing, which lets warn_check_gaps() pass its four lists without testing
  // them.
  if (file_names.empty()) return;
  std::string names;
  for (const std::string& file_name : file_names) names += (names.empty() ? "" : ", ") + file_name;
  out.warning("Warning: " + program + " " + why + "; the downloaded " +
              (file_names.size() == 1 ? "file was " : "files were ") + what + " (" + names + ")");
}

}  // namespace

void check_downloaded_file(const DownloadedFile& file, const MediaProber& probe_media,
                           const platform::FileSystem& files, CheckGaps& gaps) {
  const std::string file_name = file_name_of(files.path_style(), file.path);
  const std::string name = " (" + file_name + ")";
  std::optional<std::uint64_t> size = files.file_size(file.path);
  // Thrown without failed(), so a missing file never gets the note on disk space.
  if (!size) throw std::runtime_error("the downloaded file is missing" + name);
  // FFmpeg exits 0 when only the end of its file could not be written (an MP3's header, an
  // mp4's index): a file that fails on a disk left with under 1 MiB is named so.
  auto failed = [&](const std::string& text, const std::string& detail = "") {
    // The free space is asked for when a check has failed, not before; where it cannot be told,
    // the note is left out.
    constexpr std::uint64_t kNearlyFull = 1024 * 1024;
    std::optional<std::uint64_t> free = files.free_space(folder_of(files.path_style(), file.path));
    return std::runtime_error(text + name + detail +
                              (free && *free < kNearlyFull ? " (No space left on device)" : ""));
  };
  if (*size == 0) throw failed("the downloaded file is empty");
  std::optional<MediaProbe> probe;
  try {
    probe = probe_media(file.path);
  } catch (const std::exception& failure) {
    throw failed("the downloaded file cannot be read as media", std::string(": ") + failure.what());
  }
  // No probe to ask: the file passes on its size alone and is named as a gap.
  if (!probe) {
    gaps.unchecked.push_back(file_name);
    return;
  }
  // Must stay ahead of the tests below, which would take the missing answers of an unfinished
  // probe for faults of the file.
  if (probe->unfinished == "ffprobe") {
    gaps.probe_unfinished.push_back(file_name);
    return;
  }
  if (probe->streams < 1) throw failed("the downloaded file holds no media stream");
  // Written as a negated "greater than zero" so that NaN fails as well as zero and negative times.
  if (!probe->duration || !(*probe->duration > 0))
    throw failed("the downloaded file has no playing time");
  // `complete` has three states: false fails here, while an empty one does not equal false and
  // goes on to the next test as a gap.
  if (probe->complete == false) throw failed("the downloaded file is incomplete");
  // No return here: a file whose packets were not read through still has its playing time compared
  // below. As the earlier gaps return, one check puts a file in at most one list.
  if (!probe->complete)
    (probe->unfinished.empty() ? gaps.unread : gaps.read_unfinished).push_back(file_name);
  // Without a usable time in the record there is nothing to compare with, and the file passes.
  if (!file.duration || !std::isfinite(*file.duration) || *file.duration <= 0) return;
  auto near = [&](std::optional<double> time) {
    return time && std::fabs(*time - *file.duration) <= 1.0;
  };
  // Either time may match, within one second inclusive: for a recorded 120 s, 119 s passes, and
  // 118.5 s fails unless `counted_from_zero` is near. An absent time is never near.
  if (!near(probe->duration) && !near(probe->counted_from_zero))
    throw failed("the downloaded file holds " + one_decimal_form(*probe->duration) + " s of " +
                 one_decimal_form(*file.duration) + " s");
}

// Gaps of one kind share a warning, so two unchecked files give one line that names both.
void warn_check_gaps(const CheckGaps& gaps, Output& out) {
  warn_unchecked(gaps.unchecked, "ffprobe", "not found", "not checked", out);
  warn_unchecked(gaps.unread, "ffmpeg", "not found", "not read through", out);
  warn_unchecked(gaps.probe_unfinished, "ffprobe", "did not finish", "not checked", out);
  warn_unchecked(gaps.read_unfinished, "ffmpeg", "did not finish", "not read through", out);
}

}  // namespace mirelune
