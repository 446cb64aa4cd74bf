// FFmpeg's probe: finding ffprobe and FFmpeg, reading the probe's listing of a media file
// (its streams, its stated time, every packet it read), and the probes started beside a run.
#include "extractor/media_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.h"
#include "extractor/program_lookup.h"
#include "platform/process.h"

namespace mirelune {
namespace {

// A finite number written as the whole of `text`; nothing for "N/A" or anything else.
std::optional<double> finite_number(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Splits a stream into lines as its pieces come, each handed to `on_line` trimmed.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(const std::string&)> on_line)
      : on_line_(std::move(on_line)) {}
  void add(std::string_view piece) {
    for (char c : piece) {
      if (c != '\n') {
        if (pending_.size() < 4096) pending_ += c;
        continue;
      }
      on_line_(trim_space(pending_));
      pending_.clear();
    }
  }
  void finish() {
    if (!pending_.empty()) on_line_(trim_space(pending_));
    pending_.clear();
  }

 private:
  std::function<void(const std::string&)> on_line_;
  std::string pending_;
};

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string find_ffmpeg_program(const platform::FileSystem& files, const std::string& stem,
                                const std::string& ffmpeg_location) {
  std::vector<std::string> beside_ffmpeg;
  if (!ffmpeg_location.empty()) {
    beside_ffmpeg.push_back(files.is_regular_file(ffmpeg_location)
                                ? folder_of(files.path_style(), ffmpeg_location)
                                : ffmpeg_location);
  }
  return find_program(files, stem, beside_ffmpeg);
}

std::string find_probe(const platform::FileSystem& files, const std::string& ffmpeg_location) {
  return find_ffmpeg_program(files, "ffprobe", ffmpeg_location);
}

std::optional<double> stated_span(const StatedTime& stated) {
  if (stated.estimated) return std::nullopt;
  bool each_states = !stated.streams.empty();
  for (const auto& [start, duration] : stated.streams)
    each_states = each_states && start && duration;
  if (each_states) {
    double first = *stated.streams.front().first, last = first;
    for (const auto& [start, duration] : stated.streams) {
      first = std::min(first, *start);
      last = std::max(last, *start + *duration);
    }
    return last - first;
  }
  if (!stated.duration) return std::nullopt;
  // From the video and audio streams' own start where they state it: the file's may be a
  // subtitle's.
  std::optional<double> first;
  for (const auto& [start, duration] : stated.streams)
    if (start) first = std::min(first.value_or(*start), *start);
  return *stated.duration - first.value_or(stated.start.value_or(0.0));
}

ProbeListing::Stream& ProbeListing::stream(size_t index) {
  if (streams_by_index_.size() <= index) streams_by_index_.resize(index + 1);
  return streams_by_index_[index];
}

void ProbeListing::add_line(const std::string& line) {
  // "section|key=value|...": a field without "=" opens a section within it (a packet's
  // side data), whose keys are not the packet's.
  std::vector<std::pair<std::string, std::string>> fields;
  size_t bar = line.find('|');
  const std::string section = line.substr(0, bar);
  while (bar != std::string::npos) {
    size_t begin = bar + 1;
    bar = line.find('|', begin);
    std::string field = line.substr(begin, bar == std::string::npos ? bar : bar - begin);
    size_t equals = field.find('=');
    if (equals == std::string::npos) break;
    fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
  }
  auto text_of = [&fields](std::string_view key) -> std::string {
    for (const auto& [name, text] : fields)
      if (name == key) return text;
    return "N/A";
  };
  auto index_of = [&](std::string_view key) -> std::optional<size_t> {
    std::optional<double> index = finite_number(text_of(key));
    if (!index || *index < 0 || *index > 1e6 || *index != std::floor(*index)) return std::nullopt;
    return static_cast<size_t>(*index);
  };
  if (section == "packet") {
    std::optional<size_t> index = index_of("stream_index");
    std::optional<double> time = finite_number(text_of("pts_time"));
    if (!time) time = finite_number(text_of("dts_time"));
    if (!index || !time) return;
    Stream& listed = stream(*index);
    double end = *time + std::max(0.0, finite_number(text_of("duration_time")).value_or(0.0));
    listed.first = std::min(listed.first.value_or(*time), *time);
    listed.end = std::max(listed.end.value_or(end), end);
    listed.last_dts = text_of("dts");
    // "K__": key, discarded, corrupt (AV_PKT_FLAG_CORRUPT), where the probe lists it.
    const std::string flags = text_of("flags");
    listed.last_flagged = flags.size() >= 3 && flags[2] == 'C';
  } else if (section == "stream") {
    std::optional<size_t> index = index_of("index");
    if (!index) return;
    Stream& stated = stream(*index);
    const std::string type = text_of("codec_type");
    std::string attached = text_of("disposition:attached_pic");
    if (attached == "N/A") attached = text_of("DISPOSITION:attached_pic");
    bool picture = finite_number(attached).value_or(0) != 0;
    if ((type == "video" && !picture) || type == "audio") {
      stated.kind = Kind::counted;
      stated_order_.push_back(*index);
    } else {
      stated.kind = type == "subtitle" ? Kind::subtitle : Kind::other;
    }
    stated.start = finite_number(text_of("start_time"));
    stated.duration = finite_number(text_of("duration"));
  } else if (section == "format") {
    std::optional<double> count = finite_number(text_of("nb_streams"));
    if (count && *count >= 0 && *count <= 1e9) streams_ = static_cast<int>(*count);
    start_ = finite_number(text_of("start_time"));
    duration_ = finite_number(text_of("duration"));
  }
}

void ProbeListing::add_error_line(const std::string& line) {
  if (line.find("Estimating duration from bitrate") != std::string::npos) estimated_ = true;
  // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] Packet corrupt (stream = 0, dts = 512)."
  static const std::string kCorrupt = "Packet corrupt (stream = ";
  size_t at = line.find(kCorrupt);
  if (at == std::string::npos) return;
  at += kCorrupt.size();
  size_t comma = line.find(", dts = ", at);
  size_t close = line.find(')', comma == std::string::npos ? at : comma);
  if (comma == std::string::npos || close == std::string::npos) return;
  std::optional<double> index = finite_number(line.substr(at, comma - at));
  if (!index || *index < 0 || *index > 1e6 || *index != std::floor(*index)) return;
  Stream& said = stream(static_cast<size_t>(*index));
  std::string dts = line.substr(comma + 8, close - comma - 8);
  // The probe lists an unknown time stamp as "N/A", the demuxer says "NOPTS".
  said.last_corrupt_dts = dts == "NOPTS" ? "N/A" : dts;
  said.corrupt_said = true;
}

bool ProbeListing::has_video_or_audio() const { return !stated_order_.empty(); }

StatedTime ProbeListing::stated() const {
  StatedTime stated;
  stated.duration = duration_;
  stated.start = start_;
  for (size_t index : stated_order_)
    stated.streams.emplace_back(streams_by_index_[index].start, streams_by_index_[index].duration);
  stated.estimated = estimated_;
  return stated;
}

std::optional<double> ProbeListing::span() const {
  std::optional<double> first, end;
  for (const Stream& listed : streams_by_index_) {
    if (!listed.first || (listed.kind != Kind::counted && listed.kind != Kind::subtitle)) continue;
    end = std::max(end.value_or(*listed.end), *listed.end);
    if (listed.kind == Kind::counted)
      first = std::min(first.value_or(*listed.first), *listed.first);
  }
  if (!first) return std::nullopt;
  return *end - *first;
}

bool ProbeListing::last_packet_cut() const {
  // The last packet of a stream is the last one read: were it corrupt, the demuxer's last
  // word on that stream names its time stamp.
  for (const Stream& listed : streams_by_index_) {
    if (listed.kind != Kind::counted || !listed.first) continue;
    if (listed.last_flagged || (listed.corrupt_said && listed.last_corrupt_dts == listed.last_dts))
      return true;
  }
  return false;
}

// The words of an open refused while another program holds the file: on Windows a sharing
// violation reads as EACCES, under Wine as ENOENT (the file was there a moment before).
bool refusal(const std::string& line) {
  for (std::string_view words :
       {"Permission denied", "No such file or directory", "Device or resource busy"})
    if (contains(line, words)) return true;
  return false;
}

ReadLine read_line_kind(const std::string& line, const std::string& input) {
  if (refusal(line)) return ReadLine::refused;
  // The demuxers' own words for bytes that end early: Matroska's (FFmpeg 4's "Read error"),
  // MP4's, a packet cut by the end of the file; then FFmpeg's report of a read that an error
  // stopped (4 and 5 name the input, 7 says where).
  for (std::string_view words :
       {"File ended prematurely", "Read error", "partial file", "Truncating packet of",
        "Error during demuxing", "Error retrieving a packet from demuxer"})
    if (contains(line, words)) return ReadLine::ended_early;
  if (line.compare(0, input.size() + 1, input + ":") == 0) return ReadLine::ended_early;
  return ReadLine::other;
}

ReadVerdict judge_read(const MediaRead& read, std::optional<double> stated) {
  if (read.signaled) return ReadVerdict::unfinished;
  if (read.refused) return ReadVerdict::refused;
  if (read.ended_early) return ReadVerdict::cut;
  // Without -xerror FFmpeg exits 0 after a read error; what else fails it (no output
  // stream, a failed allocation) says nothing about the file's bytes.
  if (read.code != 0) return ReadVerdict::unfinished;
  if (read.last_packet_cut) return ReadVerdict::cut;
  if (!stated) return ReadVerdict::read_to_end;  // nothing to measure the read by
  if (!read.span) return ReadVerdict::cut;       // not one packet read
  return *read.span >= *stated - std::max(1.0, *stated / 100) ? ReadVerdict::read_to_end
                                                              : ReadVerdict::cut;
}

// A program of the check: its error lines handed on as they come, its exit status.
struct CheckProgram {
  explicit CheckProgram(std::function<void(const std::string&)> on_line)
      : lines(std::move(on_line)) {}
  // Before the process: ending it may still pass on its error stream.
  LineSplitter lines;
  std::unique_ptr<platform::Process> process;
  bool failed_to_start = false;

  void start(std::vector<std::string> arguments, bool input_later = false) {
    platform::ProcessSetup setup;
    setup.arguments = std::move(arguments);
    setup.input_later = input_later;
    setup.on_error_output = [this](std::string_view piece) { lines.add(piece); };
    try {
      process = std::make_unique<platform::Process>(setup);
    } catch (const platform::ProcessError&) {
      failed_to_start = true;
    }
  }
  platform::ExitStatus wait() {
    platform::ExitStatus status = process->wait();
    lines.finish();
    return status;
  }
};

struct MediaProbeRun::Children {
  std::string input;        // the file's "file:" name
  std::string probe_input;  // what the probe reads: the same, or the list it waits for
  std::string ffmpeg;
  ProbeListing listing;
  std::string last_error_line;
  bool ended_early = false;
  bool refused = false;
  void note(const std::string& line, const std::string& read) {
    ReadLine kind = read_line_kind(line, read);
    ended_early = ended_early || kind == ReadLine::ended_early;
    refused = refused || kind == ReadLine::refused;
  }
  CheckProgram probing{[this](const std::string& line) {
    listing.add_error_line(line);
    note(line, probe_input);
    if (!line.empty()) last_error_line = line;
  }};
  // FFmpeg's read, after the probe's where it is needed.
  CheckProgram reading{[this](const std::string& line) { note(line, input); }};
};

namespace {

// The list protocol's input that a probe started ahead of its file reads from its standard
// input; only files and that pipe may be opened through it.
const char kListInput[] = "concatf:pipe:0";

// The probe's run up to its input: the index alone states the whole time even in a file cut
// short, so listing every packet finds the missing ones (the demuxer says where the bytes
// end early, each packet's time and whether it was cut short is listed), in the same run, so
// that the check costs one program's start. Nothing is decoded. At warning level: a duration
// estimated from the bit rate and a corrupt packet are said there alone. A corrupt packet in
// the middle or time stamps out of order are the content's own, and the read goes on.
std::vector<std::string> probe_arguments(const std::string& probe, bool listed) {
  std::vector<std::string> arguments = {probe, "-v", "warning"};
  if (listed) arguments.insert(arguments.end(), {"-protocol_whitelist", "concatf,file,pipe"});
  arguments.insert(
      arguments.end(),
      {"-show_entries",
       "format=nb_streams,duration,start_time:stream=index,codec_type,start_time,duration:"
       "stream_disposition=attached_pic:packet=stream_index,pts_time,dts,dts_time,duration_time,"
       "flags",
       "-of", "compact"});
  return arguments;
}

}  // namespace

std::string list_protocol_entry(const std::string& path) {
  // "file:" keeps any name from being read as another protocol; the list's reader takes a
  // backslash as an escape, a quote as quoting and a line end as the entry's end.
  std::string entry = "file:";
  for (char c : path) {
    if (c == '\\' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
        c == '\v')
      entry += '\\';
    entry += c;
  }
  return entry + "\n";
}

MediaProbeRun::MediaProbeRun(const std::string& probe, const std::string& ffmpeg,
                             const std::string& path)
    : probe_(probe) {
  start_on(path, ffmpeg);
}

MediaProbeRun::MediaProbeRun(const std::string& probe, const std::string& ffmpeg)
    : children_(std::make_unique<Children>()), probe_(probe), ahead_(true) {
  children_->ffmpeg = ffmpeg;
  children_->probe_input = kListInput;
  std::vector<std::string> arguments = probe_arguments(probe, true);
  arguments.push_back(kListInput);
  children_->probing.start(std::move(arguments), true);
}

void MediaProbeRun::start_on(const std::string& path, std::string ffmpeg) {
  children_ = std::make_unique<Children>();
  // "file:" keeps any name from being read as an option or another protocol.
  children_->input = "file:" + path;
  children_->probe_input = children_->input;
  children_->ffmpeg = std::move(ffmpeg);
  std::vector<std::string> arguments = probe_arguments(probe_, false);
  arguments.push_back(children_->input);
  children_->probing.start(std::move(arguments));
}

void MediaProbeRun::name(const std::string& path) {
  path_ = path;
  children_->input = "file:" + path;
  if (children_->probing.process) children_->probing.process->give_input(list_protocol_entry(path));
}

MediaProbeRun::~MediaProbeRun() = default;

MediaProbe MediaProbeRun::result() {
  if (!ahead_) return read_result();
  ahead_ = false;
  try {
    MediaProbe early = read_result();
    if (early.complete == true) return early;
  } catch (const ExtractorError&) {
  }
  // Anything short of a file read to its end is read again as a file named to the probe,
  // which says it in the words of a file's check (and is not misled by a list's name).
  refused_ = false;
  start_on(path_, std::string(children_->ffmpeg));
  return read_result();
}

MediaProbe MediaProbeRun::read_result() {
  MediaProbe result;
  Children& children = *children_;
  if (!children.probing.process) {
    result.unfinished = "ffprobe";
    return result;
  }
  try {
    while (std::optional<std::string> line = children.probing.process->read_stdout_line())
      children.listing.add_line(trim_space(*line));
    platform::ExitStatus probed = children.probing.wait();
    if (probed.signaled) {
      result.unfinished = "ffprobe";
      return result;
    }
    if (probed.code != 0) {
      if (refusal(children.last_error_line)) {
        refused_ = true;
        result.unfinished = "ffprobe";
        return result;
      }
      throw ExtractorError(children.last_error_line.empty() ? "ffprobe failed"
                                                            : children.last_error_line);
    }
    const ProbeListing& listing = children.listing;
    StatedTime stated_time = listing.stated();
    result.streams = listing.streams();
    std::optional<double> stated = stated_span(stated_time);
    result.duration = stated ? stated : stated_time.duration;
    if (stated && stated_time.duration && std::fabs(*stated_time.duration - *stated) > 1e-6)
      result.counted_from_zero = stated_time.duration;
    if (!listing.has_video_or_audio()) {
      result.complete = true;  // no packet of a video or audio stream to read
      return result;
    }
    MediaRead read;
    read.ended_early = children.ended_early;
    read.refused = children.refused;
    read.span = listing.span();
    read.last_packet_cut = listing.last_packet_cut();
    ReadVerdict verdict = judge_read(read, stated);
    const char* reader = "ffprobe";
    // Where nothing measures the read, a read error that stopped it (a failing disk) is
    // said by FFmpeg alone: the probe ends as at the file's end. Without FFmpeg such a
    // file is not read through, and the check says so.
    bool read_through = verdict != ReadVerdict::read_to_end || stated.has_value();
    if (!read_through && !children.ffmpeg.empty()) {
      read_through = true;
      children.reading.start({children.ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-v",
                              "error", "-i", children.input, "-map", "0:V?", "-map", "0:a?", "-c",
                              "copy", "-f", "null", "-"});
      reader = "ffmpeg";
      if (children.reading.failed_to_start) {
        result.unfinished = reader;
        return result;
      }
      platform::ExitStatus status = children.reading.wait();
      read.signaled = status.signaled;
      read.code = status.code;
      read.ended_early = children.ended_early;
      read.refused = children.refused;
      verdict = judge_read(read, stated);
    }
    switch (verdict) {
      case ReadVerdict::read_to_end:
        if (read_through) result.complete = true;
        // What the read counted, where the probe only guessed.
        if (stated_time.estimated && read.span) result.duration = read.span;
        break;
      case ReadVerdict::cut:
        result.complete = false;
        break;
      case ReadVerdict::refused:
        refused_ = true;
        result.unfinished = reader;
        break;
      case ReadVerdict::unfinished:
        result.unfinished = reader;
        break;
    }
    return result;
  } catch (const platform::ProcessError&) {
    // A pipe or a wait that failed: the check did not finish, the file says nothing.
    result.complete.reset();
    result.unfinished = result.streams > 0 || result.duration ? "ffmpeg" : "ffprobe";
    return result;
  }
}

MediaProbe probe_media_with(const std::string& probe, const std::string& ffmpeg,
                            const std::string& path) {
  return MediaProbeRun(probe, ffmpeg, path).result();
}

StartedProbes::StartedProbes(const platform::FileSystem& files, std::string ffmpeg_location,
                             size_t at_once)
    : files_(files),
      ffmpeg_location_(std::move(ffmpeg_location)),
      at_once_(std::max<size_t>(1, at_once)) {}

size_t StartedProbes::default_at_once() {
  return std::max(1u, std::thread::hardware_concurrency());
}

StartedProbes::~StartedProbes() = default;

void StartedProbes::settle(Started& started) noexcept {
  if (!started.run) return;
  try {
    started.result = started.run->result();
    started.refused = started.run->refused();
  } catch (...) {
    started.failure = std::current_exception();
  }
  started.run.reset();
}

void StartedProbes::start(const std::string& path) noexcept {
  try {
    size_t running = 0;
    for (const Started& earlier : started_) running += earlier.run ? 1 : 0;
    // The oldest first: its file is the first the check takes.
    for (Started& earlier : started_) {
      if (running < at_once_) break;
      if (earlier.run) {
        settle(earlier);
        --running;
      }
    }
    Started started;
    started.path = path;
    if (waiting_) {
      started.run = std::move(waiting_);
      started.run->name(path);
    } else {
      std::string probe = find_probe(files_, ffmpeg_location_);
      if (probe.empty()) return;
      started.run = std::make_unique<MediaProbeRun>(
          probe, find_ffmpeg_program(files_, "ffmpeg", ffmpeg_location_), path);
    }
    started_.push_back(std::move(started));
  } catch (...) {
    // The check probes the file itself, and says why it cannot.
  }
}

void StartedProbes::prepare() noexcept {
  try {
    if (waiting_) return;
    std::string probe = find_probe(files_, ffmpeg_location_);
    if (probe.empty()) return;
    waiting_ = std::make_unique<MediaProbeRun>(
        probe, find_ffmpeg_program(files_, "ffmpeg", ffmpeg_location_));
  } catch (...) {
    // The file's probe starts when it is named.
  }
}

std::optional<MediaProbe> StartedProbes::take(const std::string& path) {
  for (auto started = started_.begin(); started != started_.end(); ++started) {
    if (started->path != path) continue;
    Started taken = std::move(*started);
    started_.erase(started);
    settle(taken);
    if (taken.failure) std::rethrow_exception(taken.failure);
    if (taken.refused) return std::nullopt;
    return taken.result;
  }
  return std::nullopt;
}

void StartedProbes::drop() noexcept {
  started_.clear();
  waiting_.reset();
}

std::optional<MediaProbe> probe_media_file(const platform::FileSystem& files,
                                           const std::string& ffmpeg_location,
                                           const std::string& path, StartedProbes* started,
                                           const platform::HeldFileWaits& waits) {
  if (started != nullptr)
    if (std::optional<MediaProbe> taken = started->take(path)) return taken;
  std::string probe = find_probe(files, ffmpeg_location);
  if (probe.empty()) return std::nullopt;
  const std::string ffmpeg = find_ffmpeg_program(files, "ffmpeg", ffmpeg_location);
  // Another program (a virus scanner, an indexer) may hold the new file for a moment.
  MediaProbe result;
  platform::retry_while_held(
      [&]() -> unsigned long {
        MediaProbeRun run(probe, ffmpeg, path);
        result = run.result();
        return run.refused() ? 1 : 0;
      },
      [](unsigned long code) { return code == 1; }, waits);
  return result;
}

}  // namespace mirelune
