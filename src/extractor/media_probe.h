// FFmpeg's probe as the extractor runs it on a downloaded file: where the probe program and
// FFmpeg are found, and what they read in a media file (its streams, its playing time, and
// whether all its packets read, up to that time), also started early, beside the run.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// The FFmpeg program called `stem` ("ffprobe", "ffmpeg"): beside our executable, beside
/// the FFmpeg at `ffmpeg_location` (a program file or its folder; "" for none), or on the
/// search path; "" when none is found. Never throws.
std::string find_ffmpeg_program(const platform::FileSystem& files, const std::string& stem,
                                const std::string& ffmpeg_location);

/// The probe program, looked for where FFmpeg is.
std::string find_probe(const platform::FileSystem& files, const std::string& ffmpeg_location);

/// The playing time that FFmpeg's read had reached by its last progress report in
/// `printed` (its `-progress` output: "out_time=00:01:02.500000" lines, the last one
/// counts); nothing when no report gives one ("N/A" before any packet).
std::optional<double> read_time_of(const std::string& printed);

/// Whether FFmpeg's read of a file went through it whole: it exited well (`exited_well`),
/// wrote no error line (`errors`, its error stream at level "error": "File ended
/// prematurely", "partial file"), and read packets up to the file's stated playing time
/// (`stated`, in seconds) less max(1 s, 1 % of it), which valid files stay within (an
/// encoder's delay, streams a little shorter than the longest). A file cut short keeps an
/// index or header that states the whole time, so the time read is what tells.
bool read_whole(bool exited_well, const std::string& errors, std::optional<double> read,
                std::optional<double> stated);

/// A probe of one media file under way: the probe program and FFmpeg's read, started side
/// by side; result() waits for both. Destroying it ends both and leaves nothing behind.
class MediaProbeRun {
 public:
  /// Starts the probe program at `probe` on the file at `path` and, when `ffmpeg` names
  /// the FFmpeg program, its read of every packet (stream copy to the null muxer: nothing
  /// is decoded or written). Throws ExtractorError when either cannot be started.
  MediaProbeRun(const std::string& probe, const std::string& ffmpeg, const std::string& path);
  ~MediaProbeRun();
  MediaProbeRun(const MediaProbeRun&) = delete;
  MediaProbeRun& operator=(const MediaProbeRun&) = delete;

  /// The count of the file's streams and its stated playing time; then, with FFmpeg,
  /// whether its read went through the whole file (read_whole). Throws ExtractorError with
  /// the probe's last error line ("ffprobe failed" when it wrote none) when it cannot read
  /// the file as media, or with the process's failure when either program fails to run.
  /// Called once.
  MediaProbe result();

 private:
  struct Children;
  std::unique_ptr<Children> children_;
};

/// MediaProbeRun(probe, ffmpeg, path).result().
MediaProbe probe_media_with(const std::string& probe, const std::string& ffmpeg,
                            const std::string& path);

/// The probes of finished files started as soon as a download run names each file, so
/// that they run beside the rest of the run (yt-dlp's own end); a probe's outcome is taken
/// when the file is checked, after the run has ended well, and dropped otherwise. Up to
/// `at_once` probes run side by side, so that the checks of a playlist's small entries keep
/// up with the run: when a file is named with as many running, the oldest is read to its
/// end first.
class StartedProbes {
 public:
  /// Probes by the FFmpeg at `ffmpeg_location` ("" for none), as probe_media_file(), up to
  /// `at_once` (at least 1) at a time; by default as many as the machine has cores.
  /// `files` must outlive it.
  StartedProbes(const platform::FileSystem& files, std::string ffmpeg_location,
                size_t at_once = default_at_once());

  /// The cores of the machine, at least 1.
  static size_t default_at_once();
  ~StartedProbes();
  StartedProbes(const StartedProbes&) = delete;
  StartedProbes& operator=(const StartedProbes&) = delete;

  /// Starts the probe of the file at `path`; nothing when no probe program is found or it
  /// cannot be started (the check then probes the file itself). Never throws.
  void start(const std::string& path) noexcept;

  /// The outcome of the probe started for `path` (exactly that text), as probe_media_with()
  /// gives it, and forgets it; nothing when none was started for it.
  std::optional<MediaProbe> take(const std::string& path);

  /// Ends every probe still running and forgets every outcome. Never throws.
  void drop() noexcept;

 private:
  struct Started {
    std::string path;
    std::unique_ptr<MediaProbeRun> run;  // until it is read
    std::optional<MediaProbe> result;
    std::exception_ptr failure;
  };
  void settle(Started& started) noexcept;

  const platform::FileSystem& files_;
  std::string ffmpeg_location_;
  size_t at_once_;
  std::vector<Started> started_;  // in the order they were started
};

/// Extractor::probe_media for the FFmpeg at `ffmpeg_location` ("" for none): the probe and
/// FFmpeg found by find_ffmpeg_program(), nothing when no probe is found; the outcome of
/// the probe `started` for `path` when there is one.
std::optional<MediaProbe> probe_media_file(const platform::FileSystem& files,
                                           const std::string& ffmpeg_location,
                                           const std::string& path,
                                           StartedProbes* started = nullptr);

}  // namespace mirelune
