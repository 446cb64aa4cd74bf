// FFmpeg's probe as the extractor runs it on a downloaded file: where the probe program and
// FFmpeg are found, and what they read in a media file (its streams, its playing time, and
// whether all its packets read).
#pragma once

#include <optional>
#include <string>

#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// The FFmpeg program called `stem` ("ffprobe", "ffmpeg"): beside our executable, beside
/// the FFmpeg at `ffmpeg_location` (a program file or its folder; "" for none), or on the
/// search path; "" when none is found. Never throws.
std::string find_ffmpeg_program(const platform::FileSystem& files, const std::string& stem,
                                const std::string& ffmpeg_location);

/// find_ffmpeg_program() of "ffprobe".
std::string find_probe(const platform::FileSystem& files, const std::string& ffmpeg_location);

/// What the probe program at `probe` reads in the media file at `path`: the count of its
/// streams and its stated playing time; then, when `ffmpeg` names the FFmpeg program,
/// whether FFmpeg demuxes every packet of it without a read error (stream copy to the
/// null muxer: nothing is decoded or written). Throws ExtractorError with the probe's last
/// error line ("ffprobe failed" when it wrote none) when it cannot read the file as media,
/// or with the process's failure when either program cannot be run. Leaves nothing behind.
MediaProbe probe_media_with(const std::string& probe, const std::string& ffmpeg,
                            const std::string& path);

/// Extractor::probe_media for the FFmpeg at `ffmpeg_location` ("" for none): the probe and
/// FFmpeg found by find_ffmpeg_program(), nothing when no probe is found.
std::optional<MediaProbe> probe_media_file(const platform::FileSystem& files,
                                           const std::string& ffmpeg_location,
                                           const std::string& path);

}  // namespace mirelune
