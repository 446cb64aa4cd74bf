// Download planning: from a quality text and a format text, the stream-selection
// expression, post-processing steps and FFmpeg location of a download's option set.
// The pieces of the height plan are free functions over a format list.
#pragma once

#include <optional>
#include <string>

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
/// height that is not a whole number.
const Record* choose_format(const Record* formats, const std::string& height_text,
                            const std::string& output_format);

/// The first entry of `formats` with audio and without video, or nullptr.
const Record* find_audio_format(const Record& formats);

}  // namespace mirelune
