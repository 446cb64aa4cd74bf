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

/// What the probe program lists in one run (its compact form, one line per section): each
/// packet it read, in the order read ("packet|stream_index=0|pts_time=0.040000|dts=1024|
/// dts_time=0.040000|duration_time=0.040000|flags=K__"), then each stream ("stream|index=0|
/// codec_type=video|start_time=..|duration=..|disposition:attached_pic=0") and the file
/// ("format|nb_streams=2|start_time=..|duration=.."), "N/A" where the file states nothing;
/// and what its error stream says of them ("Packet corrupt (stream = N, dts = X).", which
/// the demuxer says of every corrupt packet, where FFmpeg 5.1 lists no corrupt flag; and
/// "Estimating duration from bitrate"). Read line by line, in any order between the two.
/// The packets that count are the video and audio streams' (attached pictures, data,
/// timecode and attachments left out): their span runs from the earliest one's time to the
/// latest one's end, a subtitle's end included (a file's duration counts it); a packet cut
/// short by the file's end is flagged corrupt.
class ProbeListing {
 public:
  /// A line of the probe's standard output.
  void add_line(const std::string& line);
  /// A line of its error stream.
  void add_error_line(const std::string& line);

  /// The count of the file's streams (nb_streams), 0 when it states none.
  int streams() const { return streams_; }
  bool has_video_or_audio() const;
  /// The time the file states, as stated_span() takes it.
  StatedTime stated() const;
  /// Of the packets that count; nothing before the first one.
  std::optional<double> span() const;
  /// Whether some counted stream's last packet is corrupt.
  bool last_packet_cut() const;

 private:
  enum class Kind { unknown, counted, subtitle, other };
  struct Stream {
    Kind kind = Kind::unknown;
    std::optional<double> start, duration;  // stated
    std::optional<double> first, end;       // of its packets
    std::string last_dts;                   // of its last packet; "" for none
    bool last_flagged = false;              // its last packet's own flag
    std::string last_corrupt_dts;           // of the last packet the demuxer called corrupt
    bool corrupt_said = false;
  };
  Stream& stream(size_t index);

  std::vector<Stream> streams_by_index_;
  std::vector<size_t> stated_order_;  // counted streams, in the order stated
  int streams_ = 0;
  std::optional<double> duration_, start_;
  bool estimated_ = false;
};

/// What one error line of a read of `input` (its "file:" name), by the probe or FFmpeg,
/// says about the file:
/// its bytes end early ("File ended prematurely", "partial file", a packet truncated, the
/// read stopped by an error), the file was refused ("Permission denied", or under Wine "No
/// such file or directory", for a file that another program holds), or nothing of the kind: content
/// complaints (time stamps out of order or repeated, a corrupt packet in the middle, a picture the
/// parser finds odd) say nothing about the file's end.
enum class ReadLine { other, ended_early, refused };
ReadLine read_line_kind(const std::string& line, const std::string& input);

/// How a read of every packet of a file ended.
struct MediaRead {
  bool signaled = false;  ///< ended by a signal
  int code = 0;           ///< its exit status otherwise
  bool ended_early = false;
  bool refused = false;
  std::optional<double> span;  ///< of its packets, as ProbeListing gives it
  bool last_packet_cut = false;
};

/// The verdict on a read: read to the end; cut (its bytes end early: an error line or a cut last
/// packet says so, or the packets' span falls short of the `stated` one by more than
/// max(1 s, 1 % of it), which valid files stay within: an encoder's delay, streams a
/// little shorter than the longest); or no verdict (ended by a signal, the file refused, or
/// a failure that says nothing about the file).
enum class ReadVerdict { read_to_end, cut, refused, unfinished };
ReadVerdict judge_read(const MediaRead& read, std::optional<double> stated);

/// The line of FFmpeg's list protocol ("concatf:") that names the file at `path`, and it
/// alone, whatever its name holds: "file:" and the path, its backslashes, quotes and white
/// space escaped, then a line end.
std::string list_protocol_entry(const std::string& path);

/// A check of one media file under way: one run of the probe program lists the file's
/// streams, its stated time and every packet it reads; result() waits for it. Where the file
/// states no playing time to measure the read by, FFmpeg reads it again after the probe, for
/// the one thing the probe never says: that an error (a failing disk) stopped the read.
/// Destroying it ends what runs and leaves nothing behind.
class MediaProbeRun {
 public:
  /// Starts the probe program at `probe` on the file at `path`; `ffmpeg` names the FFmpeg
  /// program ("" for none). A program that cannot be started is reported by result().
  MediaProbeRun(const std::string& probe, const std::string& ffmpeg, const std::string& path);
  /// Starts the probe program ahead of its file, waiting on its standard input for the list
  /// that name() gives it: the program's start, most of a check's time, is then behind it
  /// when the file comes. Its bytes reach the probe as they are; what it says of a file
  /// short of read to the end (a list's name in place of the file's in its words) is not
  /// taken: result() then probes the file as the other constructor does.
  MediaProbeRun(const std::string& probe, const std::string& ffmpeg);
  /// Names the file to a run started ahead of it. Once, before result().
  void name(const std::string& path);
  ~MediaProbeRun();
  MediaProbeRun(const MediaProbeRun&) = delete;
  MediaProbeRun& operator=(const MediaProbeRun&) = delete;

  /// The count of the file's streams and its playing time (stated_span(), or what the read
  /// counted where the probe only estimated it), and whether the read went through the whole
  /// file (judge_read). A program that did not finish is named in
  /// `unfinished`. Throws ExtractorError with the probe's last error line ("ffprobe
  /// failed" when it wrote none) when it cannot read the file as media. Called once.
  MediaProbe result();

  /// After result(): whether the unfinished program refused the file, as it does while
  /// another program holds it.
  bool refused() const { return refused_; }

 private:
  struct Children;
  void start_on(const std::string& path, std::string ffmpeg);
  MediaProbe read_result();

  std::unique_ptr<Children> children_;
  std::string probe_;
  std::string path_;    // named to a run started ahead
  bool ahead_ = false;  // started ahead, its outcome not yet taken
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

  /// Starts a probe ahead of the next file named, unless one waits already (called as an
  /// entry goes to its download, so that its check costs no program start at the end).
  /// Never throws.
  void prepare() noexcept;

  /// Starts the probe of the file at `path`, or hands it to the probe that waits for it;
  /// nothing when no probe program is found or it cannot be started (the check then probes
  /// the file itself). Never throws.
  void start(const std::string& path) noexcept;

  /// The outcome of the probe started for `path` (exactly that text), as probe_media_with()
  /// gives it, and forgets it; nothing when none was started for it or the file was
  /// refused (the check probes it again, waiting while it is held).
  std::optional<MediaProbe> take(const std::string& path);

  /// Ends every probe still running, the one waiting too, and forgets every outcome.
  /// Never throws.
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
  std::unique_ptr<MediaProbeRun> waiting_;  // started ahead of its file
  std::vector<Started> started_;            // in the order they were started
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
