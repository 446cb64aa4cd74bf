// FFmpeg's probe: finding ffprobe and FFmpeg, reading the probe's answer for a media file
// and whether FFmpeg reads all of its packets.
#include "extractor/media_probe.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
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

// Starts `arguments`; its error stream is passed on, and kept in `errors` when that is
// given.
std::unique_ptr<platform::Process> start(std::vector<std::string> arguments, std::string* errors) {
  platform::ProcessSetup setup;
  setup.arguments = std::move(arguments);
  if (errors) setup.on_error_output = [errors](std::string_view piece) { *errors += piece; };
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

MediaProbe probe_media_with(const std::string& probe, const std::string& ffmpeg,
                            const std::string& path) {
  // "file:" keeps any name from being read as an option or another protocol.
  const std::string file = "file:" + path;
  // The probe reads the index alone, which a file cut short keeps whole. Demuxing every
  // packet finds the missing ones: -xerror makes a read error or a packet cut short
  // ("partial file", "corrupt input packet") end FFmpeg with a failure, where it would
  // only say so and exit 0. It runs beside the probe, so that the check costs one
  // program's start, not two; its error stream waits in its pipe meanwhile (it writes
  // little: errors alone, and it ends at the first).
  std::unique_ptr<platform::Process> reading;
  if (!ffmpeg.empty()) {
    reading = start({ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-v", "error", "-xerror", "-i",
                     file, "-map", "0", "-c", "copy", "-f", "null", "-"},
                    nullptr);
  }
  std::string errors;
  std::unique_ptr<platform::Process> probing =
      start({probe, "-v", "error", "-show_entries", "format=nb_streams,duration", "-of",
             "default=noprint_wrappers=1", file},
            &errors);
  try {
    std::string printed = probing->read_all_stdout();
    if (!succeeded(probing->wait())) {
      std::string last;
      for (const std::string& line : trimmed_lines(errors))
        if (!line.empty()) last = line;
      // Leaving ends the reading too: the file is no media.
      throw ExtractorError(last.empty() ? "ffprobe failed" : last);
    }
    MediaProbe result = read_probe_output(printed);
    if (reading) result.complete = succeeded(reading->wait());
    return result;
  } catch (const platform::ProcessError& error) {
    throw ExtractorError(error.what());
  }
}

std::optional<MediaProbe> probe_media_file(const platform::FileSystem& files,
                                           const std::string& ffmpeg_location,
                                           const std::string& path) {
  std::string probe = find_probe(files, ffmpeg_location);
  if (probe.empty()) return std::nullopt;
  return probe_media_with(probe, find_ffmpeg_program(files, "ffmpeg", ffmpeg_location), path);
}

}  // namespace mirelune
