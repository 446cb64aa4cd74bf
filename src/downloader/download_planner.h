// Download planning: from a quality text and a format text, the stream-selection
// expression and post-processing steps of a download's option set. Every piece is a free
// function without effects; YouTubeDownloader::plan_download reads the metadata record (a
// query's, or a download session's first record), adds FFmpeg's location
// (_get_ffmpeg_path) and puts the pieces together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extractor/extractor.h"

namespace mirelune {

/// The height text of a quality text: the piece between the first and the second
/// lower-case x (or up to the end), or the whole text when it holds no x.
std::string height_text_of(const std::string& quality);

/// The requested height that the passes compare against: `height_text` read as a decimal
/// whole number (blanks around, an optional sign, digits), in its shortest form ("0" for
/// zero, "-" before a negative one). nullopt when the text is not a whole number.
std::optional<std::string> requested_height(const std::string& height_text);

/// The first candidate of `formats` (a stream with video and a non-empty "height") met by
/// the four passes: exact height and `output_format`, exact height, at least the height
/// and `output_format`, at least the height. nullptr when none is. `formats` is the
/// metadata record's "formats" value, nullptr when absent. Throws std::runtime_error for
/// "formats" null or no list, and, at the first candidate, for a height text or an entry
/// height that is not a whole number; the first names the height text and, when it was
/// taken from another quality text `quality` ("1920x", "12x72p"), that text too.
const Record* choose_format(const Record* formats, const std::string& height_text,
                            const std::string& output_format, const std::string& quality = "");

/// The first entry of `formats` with audio and without video, or nullptr.
const Record* find_audio_format(const Record& formats);

/// Whether a download of `quality` and `output_format` chooses its stream by height, from
/// a metadata query: any quality but "best" and "worst", for any format but "mp3".
bool plans_by_height(const std::string& quality, const std::string& output_format);

/// The stream-selection expression of a plan that needs no query.
std::string format_without_query(const std::string& quality, const std::string& output_format);

/// The expression of a height plan that no candidate meets: the best stream of at most
/// `height` passing `ext_filter` (a yt-dlp filter of the extension, "[ext=mp4]"), when
/// there is one, then of at most `height`, then the best. Pure.
std::string fallback_expression(const std::string& height,
                                const std::optional<std::string>& ext_filter);

/// The stream choice of a height plan: the "format" value and the lines to print, in order.
struct HeightChoice {
  Record format;
  std::vector<std::string> lines;
};

/// The height plan over the metadata record of the query. Throws std::runtime_error as
/// find_formats and choose_format do.
HeightChoice choose_for_height(const Record& metadata, const std::string& height_text,
                               const std::string& output_format, const std::string& quality = "");

/// Writes the post-processing steps of `output_format` into the option values `values`:
/// the audio extraction for "mp3", the video conversion for "mp4", "webm" and "mkv".
void write_post_processing(const std::string& output_format, Record& values);

}  // namespace mirelune
