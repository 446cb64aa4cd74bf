// Download planning: from a quality text and a format text, the download's option set (its
// stream-selection expression, post-processing steps and FFmpeg's location) and the way its
// run goes. The pieces are free functions without effects; DownloadPlanner reads the
// metadata record (a query's, or a download session's first record) and puts them together.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

/// The option set of a metadata query, the information query's and the height plan's
/// alike: "quiet" alone.
OptionSet query_option_set();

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

/// The stream choice of a height plan: the selection expression (the option set's "format"
/// value) and the lines to print, in order.
struct HeightChoice {
  Record expression;
  std::vector<std::string> lines;
};

/// The height plan over the metadata record of the query. Throws std::runtime_error as
/// find_formats and choose_format do.
HeightChoice choose_for_height(const Record& metadata, const std::string& height_text,
                               const std::string& output_format, const std::string& quality = "");

/// Writes the post-processing steps of `output_format` into the option values `values`:
/// the audio extraction for "mp3", the video conversion for "mp4", "webm" and "mkv".
void write_post_processing(const std::string& output_format, Record& values);

/// A download's plan, returned whole.
struct DownloadPlan {
  /// How the download runs.
  enum class Way {
    /// As `session`, which the plan kept: started for a height plan, whose first record the
    /// choice was made from and whose run selected that choice (one address, not a playlist).
    kept_session,
    /// As a session of its own, started with `options` (a playlist's too: one run of the
    /// extractor program takes every entry); by an extractor opened for the download when
    /// the factory starts none.
    new_session,
    /// By an extractor opened for the download: the factory started no session for the
    /// height plan's query.
    extractor,
  };
  /// The working option set with the planner's entries: "format" (always), then as the
  /// rules say "postprocessors", "postprocessor_args" and "ffmpeg_location". No progress
  /// hook: the download adds its own.
  OptionSet options;
  Way way = Way::new_session;
  /// The kept session for Way::kept_session; null for the other ways.
  std::unique_ptr<DownloadSession> session;
};

/// Makes a download's plan, with the downloader's extractor factory, file system and output,
/// which must outlive it.
class DownloadPlanner {
 public:
  DownloadPlanner(ExtractorFactory& extractors, platform::FileSystem& files, Output& out)
      : extractors_(extractors), files_(files), out_(out) {}

  /// The plan of a download of `url` from the working option set `working`, printing the
  /// choice; `ffmpeg` is FFmpeg's location (_get_ffmpeg_path), written as
  /// "ffmpeg_location". For a quality naming a height whole number, the query of `url` is
  /// the first record of a download session started with `working` for the expected choice
  /// (its "format" the height expression, its progress hook added), when the factory
  /// starts one; the session is kept when the choice is the "format_id" it selected, or the
  /// fall-back that the expression holds when the run selected one listed entry, and
  /// otherwise abandoned and what it wrote in `working_folder` (the download's working
  /// folder, "" for none) removed (cleanup_partial_files, quietly). A playlist's session
  /// chooses as the playlist's own record does (it has no "formats": the fall-back) and is
  /// abandoned, so that the download's own session takes every entry by that choice; the
  /// playlist is never queried. Without a session, it queries `url` with an extractor of
  /// its own, closed on every path. Failures reach the caller, the session ended.
  DownloadPlan plan(const std::string& url, const std::string& quality,
                    const std::string& output_format, const OptionSet& working,
                    const std::optional<std::string>& ffmpeg, const std::string& working_folder);

 private:
  /// The height plan's choice for `quality` (its height text `height`), from a session's
  /// first record or, without one, a query.
  HeightChoice choose_by_height(const std::string& url, const std::string& quality,
                                const std::string& height, const std::string& output_format,
                                const DownloadSession* session);

  ExtractorFactory& extractors_;
  platform::FileSystem& files_;
  Output& out_;
};

}  // namespace mirelune
