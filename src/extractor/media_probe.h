// FFmpeg's probe as the extractor runs it on a downloaded file: where the probe program and
// FFmpeg are found, and what they read in a media file (its streams, its playing time, and
// whether all its packets read, up to that time), also started early, beside the run.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extractor/extractor.h"
#include "platform/file_system.h"
#include "platform/held_file_retry.h"

namespace mirelune {

/// The FFmpeg program called `stem` ("ffprobe", "ffmpeg"): beside our executable, beside
/// the FFmpeg at `ffmpeg_location` (a program file or its folder; "" for none), or on the
/// search path; "" when none is found. Never throws.
std::string find_ffmpeg_program(const platform::FileSystem& files, const std::string& stem,
                                const std::string& ffmpeg_location);

/// The probe program, looked for where FFmpeg is.
std::string find_probe(const platform::FileSystem& files, const std::string& ffmpeg_location);

/// The video and audio streams that the probe states (attached pictures, subtitles, data
/// and attachments left out): their playing time from the earliest one's start to the latest
/// one's end, each stream's own when every one states it, else the file's (its duration less
/// the streams' start, or the file's: containers count their duration from 0, so a file whose
/// time stamps start at 10 s states 10 s more). Nothing when the file states none or the probe only
/// estimated it from the bit rate ("Estimating duration from bitrate" on its error stream).
struct StatedTime {
  /// The file's duration and start time, nothing for "N/A".
  std::optional<double> duration;
  std::optional<double> start;
  /// The video and audio streams' own: start, duration.
  std::vector<std::pair<std::optional<double>, std::optional<double>>> streams;
  bool estimated = false;
};
std::optional<double> stated_span(const StatedTime& stated);

/// What FFmpeg's listing of the video, audio and subtitle packets it read (its framecrc
/// muxer: "#tb 0: 1/12800" and "#media_type 0: video" lines, then "stream, dts, pts,
/// duration, size, crc[, F=0x..]" per packet) tells: the span from the earliest video or
/// audio packet's time to the latest packet's end (a subtitle's too, as a file's duration
/// counts it), in seconds, and whether some stream's last packet is flagged corrupt (0x2),
/// which is what a packet cut short by the file's end is. Read line by line.
class PacketListing {
 public:
  void add_line(const std::string& line);
  /// Nothing before the first packet.
  std::optional<double> span() const;
  bool last_packet_cut() const;

 private:
  struct Stream {
    double time_base = 0;
    std::optional<double> first;
    std::optional<double> end;
    bool last_cut = false;
    bool subtitle = false;
  };
  std::vector<Stream> streams_;
};

/// What one error line of FFmpeg's read of `input` (its "file:" name) says about the file:
/// its bytes end early ("File ended prematurely", "partial file", a packet truncated, the
/// read stopped by an error), the file was refused ("Permission denied", or under Wine "No
/// such file or directory", for a file that another program holds), or nothing of the kind: content
/// complaints (time stamps out of order or repeated, a corrupt packet in the middle, a picture the
/// parser finds odd) say nothing about the file's end.
enum class ReadLine { other, ended_early, refused };
ReadLine read_line_kind(const std::string& line, const std::string& input);

/// How FFmpeg's read of a file ended.
struct MediaRead {
  bool signaled = false;  ///< ended by a signal
  int code = 0;           ///< its exit status otherwise
  bool ended_early = false;
  bool refused = false;
  std::optional<double> span;  ///< of its packets, as PacketListing gives it
  bool last_packet_cut = false;
};

/// The verdict on a read: whole; cut (its bytes end early: an error line or a cut last
/// packet says so, or the packets' span falls short of the `stated` one by more than
/// max(1 s, 1 % of it), which valid files stay within: an encoder's delay, streams a
/// little shorter than the longest); or no verdict (ended by a signal, the file refused, or
/// a failure that says nothing about the file).
enum class ReadVerdict { whole, cut, refused, unfinished };
ReadVerdict judge_read(const MediaRead& read, std::optional<double> stated);

/// A probe of one media file under way: the probe program and FFmpeg's read, started side
/// by side; result() waits for both. Destroying it ends both and leaves nothing behind.
class MediaProbeRun {
 public:
  /// Starts the probe program at `probe` on the file at `path` and, when `ffmpeg` names
  /// the FFmpeg program, its read of every video and audio packet (stream copy to a
  /// listing of the packets: nothing is decoded or written). A program that cannot be
  /// started is reported by result().
  MediaProbeRun(const std::string& probe, const std::string& ffmpeg, const std::string& path);
  ~MediaProbeRun();
  MediaProbeRun(const MediaProbeRun&) = delete;
  MediaProbeRun& operator=(const MediaProbeRun&) = delete;

  /// The count of the file's streams and its playing time (stated_span(), or what the read
  /// counted where the probe only estimated it); then, with FFmpeg, whether its read went
  /// through the whole file (judge_read). A program that did not finish is named in
  /// `unfinished`. Throws ExtractorError with the probe's last error line ("ffprobe
  /// failed" when it wrote none) when it cannot read the file as media. Called once.
  MediaProbe result();

  /// After result(): whether the unfinished program refused the file, as it does while
  /// another program holds it.
  bool refused() const { return refused_; }

 private:
  struct Children;
  std::unique_ptr<Children> children_;
  bool refused_ = false;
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
  /// gives it, and forgets it; nothing when none was started for it or the file was
  /// refused (the check probes it again, waiting while it is held).
  std::optional<MediaProbe> take(const std::string& path);

  /// Ends every probe still running and forgets every outcome. Never throws.
  void drop() noexcept;

 private:
  struct Started {
    std::string path;
    std::unique_ptr<MediaProbeRun> run;  // until it is read
    std::optional<MediaProbe> result;
    bool refused = false;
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
/// the probe `started` for `path` when there is one. A file refused is probed again while
/// it is held, as other file operations wait (retry_while_held), then left unfinished.
std::optional<MediaProbe> probe_media_file(const platform::FileSystem& files,
                                           const std::string& ffmpeg_location,
                                           const std::string& path,
                                           StartedProbes* started = nullptr,
                                           const platform::HeldFileWaits& waits = {});

}  // namespace mirelune
