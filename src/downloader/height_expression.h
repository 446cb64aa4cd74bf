// The height plan's rules as a yt-dlp format expression, so that the run which prints the
// metadata can already fetch what the planner is expected to choose.
#pragma once

#include <string>

namespace mirelune {

/// A yt-dlp format expression for what the height plan chooses with `height_text` (as
/// height_text_of gives it) and `output_format`, on a record as yt-dlp prints it. Its
/// alternatives, in order:
///  - the planner's passes, each the first entry in list order with video and the pass's
///    tests (`w*`: yt-dlp selects from the printed "formats" list in its order, worst
///    first), merged with `wa`, the first audio-only entry; when the chosen entry carries
///    audio, yt-dlp's merge drops that audio again and selects the entry alone;
///  - the same passes alone, for a list without an audio-only entry;
///  - the planner's fallback expression, the height written in its shortest form;
///  - yt-dlp's own default, `bv*+ba/b`, so that whatever a plain query selects, this does.
/// Pure; never throws. It asks exactly for the planner's choice when the height text is a
/// whole number of at least zero and the format text is printable ASCII, and yt-dlp
/// neither skips formats it tests (--check-formats, formats marked for testing) nor lists
/// heights that are not whole numbers. Otherwise it is a guess the caller must check
/// against the planner's "format": a negative height keeps only the passes for heights
/// above zero, a height text that is no whole number keeps the default alone, and a format
/// text that no filter can carry drops the passes and fallback that test the extension.
std::string height_expression(const std::string& height_text, const std::string& output_format);

/// Whether height_expression(height_text, output_format) holds `fallback` as its
/// alternative right after the passes and before yt-dlp's default: a run started with it
/// whose passes selected nothing selected by `fallback`, unless by the default's merge.
/// Pure.
bool expression_covers_fallback(const std::string& height_text, const std::string& output_format,
                                const std::string& fallback);

}  // namespace mirelune
