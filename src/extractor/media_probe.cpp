// FFmpeg's probe: finding ffprobe and FFmpeg, reading the probe's answer for a media file
// and whether FFmpeg reads all of its packets, and the probes started beside a run.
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
std::optional<double> number_of(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// The lines of `text`, each trimmed; blank ones kept as "".
std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(trim_space(std::string_view(text).substr(begin, end - begin)));
    begin = end + 1;
  }
  return lines;
}

// What the probe states: "[STREAM]" sections ("codec_type=", "start_time=", "duration=",
// "DISPOSITION:attached_pic="), then the "[FORMAT]" one ("nb_streams=", "start_time=",
// "duration="); "N/A" where the file states nothing.
struct ProbeAnswer {
  int streams = 0;
  StatedTime stated;
  bool has_video_or_audio = false;
};

ProbeAnswer read_probe_output(const std::string& printed) {
  ProbeAnswer answer;
  enum class Section { none, stream, format } section = Section::none;
  std::string type;
  bool attached = false;
  std::optional<double> start, duration;
  for (const std::string& line : trimmed_lines(printed)) {
    if (line == "[STREAM]" || line == "[FORMAT]") {
      section = line == "[STREAM]" ? Section::stream : Section::format;
      type.clear();
      attached = false;
      start.reset();
      duration.reset();
      continue;
    }
    if (line == "[/STREAM]") {
      if ((type == "video" && !attached) || type == "audio") {
        answer.stated.streams.emplace_back(start, duration);
        answer.has_video_or_audio = true;
      }
      section = Section::none;
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos || section == Section::none) continue;
    std::string key = line.substr(0, equals);
    std::string text = line.substr(equals + 1);
    std::optional<double> value = number_of(text);
    if (section == Section::stream) {
      if (key == "codec_type")
        type = text;
      else if (key == "DISPOSITION:attached_pic")
        attached = value && *value != 0;
      else if (key == "start_time")
        start = value;
      else if (key == "duration")
        duration = value;
    } else if (key == "nb_streams" && value && *value >= 0 && *value <= 1e9) {
      answer.streams = static_cast<int>(*value);
    } else if (key == "start_time") {
      answer.stated.start = value;
    } else if (key == "duration") {
      answer.stated.duration = value;
    }
  }
  return answer;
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

// Starts `arguments`; its error stream is passed on, and its first 64 KiB kept in `errors`.
std::unique_ptr<platform::Process> start(std::vector<std::string> arguments, std::string* errors) {
  constexpr size_t kKept = 64 * 1024;
  platform::ProcessSetup setup;
  setup.arguments = std::move(arguments);
  setup.on_error_output = [errors](std::string_view piece) {
    if (errors->size() < kKept) *errors += piece.substr(0, kKept - errors->size());
  };
  try {
    return std::make_unique<platform::Process>(setup);
  } catch (const platform::ProcessError& error) {
    throw ExtractorError(error.what());
  }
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

void PacketListing::add_line(const std::string& line) {
  auto stream_of = [this](const std::string& text) -> Stream* {
    std::optional<double> index = number_of(trim_space(text));
    if (!index || *index < 0 || *index > 1e6) return nullptr;
    size_t at = static_cast<size_t>(*index);
    if (streams_.size() <= at) streams_.resize(at + 1);
    return &streams_[at];
  };
  static const std::string kTimeBase = "#tb ";
  if (line.compare(0, kTimeBase.size(), kTimeBase) == 0) {
    // "#tb 0: 1/12800"
    size_t colon = line.find(':'), slash = line.find('/');
    if (colon == std::string::npos || slash == std::string::npos || slash < colon) return;
    Stream* stream = stream_of(line.substr(kTimeBase.size(), colon - kTimeBase.size()));
    std::optional<double> num = number_of(trim_space(line.substr(colon + 1, slash - colon - 1)));
    std::optional<double> den = number_of(trim_space(line.substr(slash + 1)));
    if (stream && num && den && *den > 0) stream->time_base = *num / *den;
    return;
  }
  static const std::string kMediaType = "#media_type ";
  if (line.compare(0, kMediaType.size(), kMediaType) == 0) {
    // "#media_type 2: subtitle"
    size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    Stream* stream = stream_of(line.substr(kMediaType.size(), colon - kMediaType.size()));
    if (stream)
      stream->subtitle = trim_space(std::string_view(line).substr(colon + 1)) == "subtitle";
    return;
  }
  if (line.empty() || line[0] == '#') return;
  std::vector<std::string> fields;
  for (size_t begin = 0; begin <= line.size();) {
    size_t comma = line.find(',', begin);
    if (comma == std::string::npos) comma = line.size();
    fields.push_back(trim_space(std::string_view(line).substr(begin, comma - begin)));
    begin = comma + 1;
  }
  if (fields.size() < 6) return;
  Stream* stream = stream_of(fields[0]);
  std::optional<double> pts = number_of(fields[2]);
  std::optional<double> duration = number_of(fields[3]);
  if (!stream || !pts || !duration || stream->time_base <= 0) return;
  double time = *pts * stream->time_base;
  double end = time + std::max(0.0, *duration) * stream->time_base;
  stream->first = std::min(stream->first.value_or(time), time);
  stream->end = std::max(stream->end.value_or(end), end);
  stream->last_cut = false;
  for (size_t i = 6; i < fields.size(); ++i) {
    if (fields[i].compare(0, 2, "F=") != 0) continue;
    unsigned long flags = std::strtoul(fields[i].c_str() + 2, nullptr, 16);
    stream->last_cut = (flags & 0x2) != 0;  // AV_PKT_FLAG_CORRUPT
  }
}

std::optional<double> PacketListing::span() const {
  std::optional<double> first, end;
  for (const Stream& stream : streams_) {
    if (!stream.first) continue;
    end = std::max(end.value_or(*stream.end), *stream.end);
    if (!stream.subtitle) first = std::min(first.value_or(*stream.first), *stream.first);
  }
  if (!first) return std::nullopt;
  return *end - *first;
}

bool PacketListing::last_packet_cut() const {
  for (const Stream& stream : streams_)
    if (stream.last_cut) return true;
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
  if (!stated) return ReadVerdict::whole;   // nothing to measure the read by
  if (!read.span) return ReadVerdict::cut;  // not one packet read
  return *read.span >= *stated - std::max(1.0, *stated / 100) ? ReadVerdict::whole
                                                              : ReadVerdict::cut;
}

struct MediaProbeRun::Children {
  // Before the children: ending a child may still pass on its error stream.
  std::string input;
  std::string probing_errors;
  bool read_ended_early = false;
  bool read_refused = false;
  LineSplitter reading_lines{[this](const std::string& line) {
    ReadLine kind = read_line_kind(line, input);
    read_ended_early = read_ended_early || kind == ReadLine::ended_early;
    read_refused = read_refused || kind == ReadLine::refused;
  }};
  std::unique_ptr<platform::Process> reading;  // FFmpeg's, when there is one
  std::unique_ptr<platform::Process> probing;
  bool reading_failed_to_start = false;
};

MediaProbeRun::MediaProbeRun(const std::string& probe, const std::string& ffmpeg,
                             const std::string& path)
    : children_(std::make_unique<Children>()) {
  // "file:" keeps any name from being read as an option or another protocol.
  children_->input = "file:" + path;
  const std::string& file = children_->input;
  // The probe reads the index alone, which a file cut short keeps whole. Demuxing every
  // video and audio packet finds the missing ones: the demuxer says where the bytes end
  // early, and the listing gives each packet's time and whether it was cut short. Subtitle
  // packets are read for their end alone: a file's duration counts them (an mkv's
  // subtitle may end after its video), their start says nothing of the media's. No
  // -xerror: a corrupt packet in the middle or time stamps out of order are the content's
  // own, and the read goes on to the end. It runs beside the probe, so that the check
  // costs one program's start, not two; its listing waits in its pipe meanwhile.
  if (!ffmpeg.empty()) {
    Children* children = children_.get();
    platform::ProcessSetup setup;
    setup.arguments = {ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-v",    "error", "-i",
                       file,   "-map",     "0:V?",         "-map",     "0:a?",  "-map",  "0:s?",
                       "-c",   "copy",     "-f",           "framecrc", "pipe:1"};
    setup.on_error_output = [children](std::string_view piece) {
      children->reading_lines.add(piece);
    };
    try {
      children_->reading = std::make_unique<platform::Process>(setup);
    } catch (const platform::ProcessError&) {
      children_->reading_failed_to_start = true;
    }
  }
  // At warning level: a duration estimated from the bit rate is said there alone.
  try {
    children_->probing =
        start({probe, "-v", "warning", "-show_entries",
               "format=nb_streams,duration,start_time:stream=codec_type,start_time,duration:"
               "stream_disposition=attached_pic",
               "-of", "default", file},
              &children_->probing_errors);
  } catch (const ExtractorError&) {
    // result() tells it.
  }
}

MediaProbeRun::~MediaProbeRun() = default;

MediaProbe MediaProbeRun::result() {
  MediaProbe result;
  if (!children_->probing) {
    result.unfinished = "ffprobe";
    return result;
  }
  try {
    std::string printed = children_->probing->read_all_stdout();
    platform::ExitStatus probed = children_->probing->wait();
    if (probed.signaled) {
      result.unfinished = "ffprobe";
      return result;
    }
    if (probed.code != 0) {
      std::string last;
      for (const std::string& line : trimmed_lines(children_->probing_errors))
        if (!line.empty()) last = line;
      if (refusal(last)) {
        refused_ = true;
        result.unfinished = "ffprobe";
        return result;
      }
      // Leaving ends the reading too: the file is no media.
      throw ExtractorError(last.empty() ? "ffprobe failed" : last);
    }
    ProbeAnswer answer = read_probe_output(printed);
    answer.stated.estimated =
        contains(children_->probing_errors, "Estimating duration from bitrate");
    result.streams = answer.streams;
    std::optional<double> stated = stated_span(answer.stated);
    result.duration = stated ? stated : answer.stated.duration;
    if (stated && answer.stated.duration && std::fabs(*answer.stated.duration - *stated) > 1e-6)
      result.counted_from_zero = answer.stated.duration;
    if (!answer.has_video_or_audio) {
      result.complete = true;  // no packet of a video or audio stream to read
      return result;
    }
    if (children_->reading_failed_to_start) {
      result.unfinished = "ffmpeg";
      return result;
    }
    if (platform::Process* reading = children_->reading.get()) {
      PacketListing listing;
      while (std::optional<std::string> line = reading->read_stdout_line())
        listing.add_line(trim_space(*line));
      platform::ExitStatus status = reading->wait();
      children_->reading_lines.finish();
      MediaRead read;
      read.signaled = status.signaled;
      read.code = status.code;
      read.ended_early = children_->read_ended_early;
      read.refused = children_->read_refused;
      read.span = listing.span();
      read.last_packet_cut = listing.last_packet_cut();
      switch (judge_read(read, stated)) {
        case ReadVerdict::whole:
          result.complete = true;
          // What the read counted, where the probe only guessed.
          if (answer.stated.estimated && read.span) result.duration = read.span;
          break;
        case ReadVerdict::cut:
          result.complete = false;
          break;
        case ReadVerdict::refused:
          refused_ = true;
          result.unfinished = "ffmpeg";
          break;
        case ReadVerdict::unfinished:
          result.unfinished = "ffmpeg";
          break;
      }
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
    std::string probe = find_probe(files_, ffmpeg_location_);
    if (probe.empty()) return;
    Started started;
    started.path = path;
    started.run = std::make_unique<MediaProbeRun>(
        probe, find_ffmpeg_program(files_, "ffmpeg", ffmpeg_location_), path);
    started_.push_back(std::move(started));
  } catch (...) {
    // The check probes the file itself, and says why it cannot.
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

void StartedProbes::drop() noexcept { started_.clear(); }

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
