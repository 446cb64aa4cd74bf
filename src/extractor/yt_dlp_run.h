// One run of the yt-dlp program: its standard output read line by line, the failure text
// that its end gives, any other failure during it made the extractor's, and the full-disk
// label of a download run's failure.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "extractor/error_stream_tail.h"
#include "extractor/extractor.h"
#include "platform/process.h"

namespace mirelune {

/// The record that the program printed as `text`. Throws ExtractorError "extractor printed
/// a metadata record that is not JSON: ..." for text that is no JSON.
Record parse_printed_record(std::string_view text);

/// Whether a record that the program printed is of one entry of a playlist (it has a
/// "playlist_index"), not of the URL itself.
bool is_playlist_entry(const Record& record);

/// What a download run's failure is known by when it may be a full disk.
struct FailureSigns {
  bool told_of_full_disk = false;   // the program's or FFmpeg's own words, on the error stream
  bool in_post_processing = false;  // a step after the transfer had begun
  std::optional<std::uint64_t> free_space;  // in bytes, on the file system of the last file
};

/// `text` with " (No space left on device)" added when the run failed for lack of space
/// and `text` does not say so already: the error stream said so, or a post-processing
/// step failed with under 1 MiB free (FFmpeg's own words stay in what the program keeps
/// to itself). A failed transfer on a nearly full disk is not named one by itself.
std::string with_full_disk_named(std::string text, const FailureSigns& signs);

/// `body`'s result, a download run's failure that is not an ExtractorError (a progress
/// hook's, say) thrown as one with its text, after `stop` has ended what runs.
template <class Body, class Stop>
decltype(auto) as_extractor_failure(Body&& body, Stop&& stop) {
  try {
    return body();
  } catch (const ExtractorError&) {
    throw;
  } catch (const std::exception& failure) {
    stop();
    throw ExtractorError(failure.what());
  }
}

/// One run of the program, with what its error stream leaves for the failure text. Every
/// failure is thrown as ExtractorError.
class YtDlpRun {
 public:
  /// Starts `arguments` (the program first) with `folder` as its current folder, writing
  /// `input` to its standard input.
  YtDlpRun(std::vector<std::string> arguments, const std::string& folder,
           std::optional<std::string> input = std::nullopt);

  /// The next standard output line, or std::nullopt at its end.
  std::optional<std::string> read_line();
  /// All of standard output from here to its end.
  std::string read_all();

  /// Waits for the end; throws the failure text unless the program exited with 0.
  void finish();

  /// Ends the program and everything it started, and reaps it.
  void stop() noexcept;

  /// Whether its error stream held the words of a write that failed for lack of space.
  bool told_of_full_disk() const { return no_space_.seen(); }

 private:
  ErrorStreamTail tail_{"ERROR:"};
  WordWatch no_space_{{"No space left on device", "[Errno 28]", "[WinError 112]"}};
  std::unique_ptr<platform::Process> process_;  // after tail_: its callback writes there
};

}  // namespace mirelune
