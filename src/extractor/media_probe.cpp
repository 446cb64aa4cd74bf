// FFmpeg's probe: finding ffprobe and FFmpeg, reading the probe's answer for a media file
// and whether FFmpeg reads all of its packets, and the probes started beside a run.
#include "extractor/media_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// "nb_streams=2" and "duration=12.000000" lines; "N/A" where the file states nothing.
MediaProbe read_probe_output(const std::string& printed) {
  MediaProbe result;
  for (const std::string& line : trimmed_lines(printed)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::optional<double> value = number_of(line.substr(equals + 1));
    if (key == "nb_streams" && value && *value >= 0 && *value <= 1e9)
      result.streams = static_cast<int>(*value);
    else if (key == "duration")
      result.duration = value;
  }
  return result;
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

bool succeeded(const platform::ExitStatus& status) { return !status.signaled && status.code == 0; }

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

std::optional<double> read_time_of(const std::string& printed) {
  static const std::string kKey = "out_time=";
  std::optional<double> read;
  for (const std::string& line : trimmed_lines(printed)) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    // [-]HH:MM:SS.ffffff; "N/A" before the first packet.
    std::string value = line.substr(kKey.size());
    bool negative = !value.empty() && value.front() == '-';
    if (negative) value.erase(0, 1);
    size_t first = value.find(':');
    size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos) {
      read.reset();
      continue;
    }
    std::optional<double> hours = number_of(value.substr(0, first));
    std::optional<double> minutes = number_of(value.substr(first + 1, second - first - 1));
    std::optional<double> seconds = number_of(value.substr(second + 1));
    if (!hours || !minutes || !seconds) {
      read.reset();
      continue;
    }
    double total = *hours * 3600 + *minutes * 60 + *seconds;
    read = negative ? -total : total;
  }
  return read;
}

bool read_whole(bool exited_well, const std::string& errors, std::optional<double> read,
                std::optional<double> stated) {
  if (!exited_well) return false;
  for (const std::string& line : trimmed_lines(errors))
    if (!line.empty()) return false;
  if (!stated) return true;  // nothing to measure the read by
  if (!read) return false;   // not one packet read
  return *read >= *stated - std::max(1.0, *stated / 100);
}

struct MediaProbeRun::Children {
  // Before the children: ending a child may still pass on its error stream.
  std::string reading_errors;
  std::string probing_errors;
  std::unique_ptr<platform::Process> reading;  // FFmpeg's, when there is one
  std::unique_ptr<platform::Process> probing;
};

MediaProbeRun::MediaProbeRun(const std::string& probe, const std::string& ffmpeg,
                             const std::string& path)
    : children_(std::make_unique<Children>()) {
  // "file:" keeps any name from being read as an option or another protocol.
  const std::string file = "file:" + path;
  // The probe reads the index alone, which a file cut short keeps whole. Demuxing every
  // packet finds the missing ones: -xerror makes a read error or a packet cut short end
  // FFmpeg with a failure; what it only says ("File ended prematurely", "partial file")
  // is on its error stream, and its progress report tells how far its packets went. It
  // runs beside the probe, so that the check costs one program's start, not two; its
  // streams wait in their pipes meanwhile (it writes little: a report a half second, and
  // errors alone).
  if (!ffmpeg.empty()) {
    children_->reading =
        start({ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-v", "error", "-xerror",
               "-progress", "pipe:1", "-i", file, "-map", "0", "-c", "copy", "-f", "null", "-"},
              &children_->reading_errors);
  }
  children_->probing = start({probe, "-v", "error", "-show_entries", "format=nb_streams,duration",
                              "-of", "default=noprint_wrappers=1", file},
                             &children_->probing_errors);
}

MediaProbeRun::~MediaProbeRun() = default;

MediaProbe MediaProbeRun::result() {
  try {
    std::string printed = children_->probing->read_all_stdout();
    if (!succeeded(children_->probing->wait())) {
      std::string last;
      for (const std::string& line : trimmed_lines(children_->probing_errors))
        if (!line.empty()) last = line;
      // Leaving ends the reading too: the file is no media.
      throw ExtractorError(last.empty() ? "ffprobe failed" : last);
    }
    MediaProbe result = read_probe_output(printed);
    if (platform::Process* reading = children_->reading.get()) {
      std::string progress = reading->read_all_stdout();
      bool exited_well = succeeded(reading->wait());
      result.complete = read_whole(exited_well, children_->reading_errors, read_time_of(progress),
                                   result.duration);
    }
    return result;
  } catch (const platform::ProcessError& error) {
    throw ExtractorError(error.what());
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
    return taken.result;
  }
  return std::nullopt;
}

void StartedProbes::drop() noexcept { started_.clear(); }

std::optional<MediaProbe> probe_media_file(const platform::FileSystem& files,
                                           const std::string& ffmpeg_location,
                                           const std::string& path, StartedProbes* started) {
  if (started != nullptr)
    if (std::optional<MediaProbe> taken = started->take(path)) return taken;
  std::string probe = find_probe(files, ffmpeg_location);
  if (probe.empty()) return std::nullopt;
  return probe_media_with(probe, find_ffmpeg_program(files, "ffmpeg", ffmpeg_location), path);
}

}  // namespace mirelune
