// One run of the yt-dlp program, its failure text and the full-disk label.
#include "extractor/yt_dlp_run.h"

#include <utility>

#include "core/json_reader.h"
#include "core/text.h"
#include "extractor/extractor.h"

namespace mirelune {
namespace {

// What `call` on the process returns, its ProcessError thrown as an ExtractorError with
// its text.
template <class Call>
auto from_process(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const platform::ProcessError& error) {
    throw ExtractorError(error.what());
  }
}

}  // namespace

Record parse_printed_record(std::string_view text) {
  try {
    return read_json(text);
  } catch (const JsonReadError& error) {
    throw ExtractorError(std::string("extractor printed a metadata record that is not JSON: ") +
                         error.what());
  }
}

bool is_playlist_entry(const Record& record) {
  // Checked first because the text may be any JSON value, and only an object has keys to look up.
  if (!record.is_object()) return false;
  auto index = record.find("playlist_index");
  // A "playlist_index" that is present but null counts as absent, so such a record is taken as the
  // URL's own.
  return index != record.end() && !index->is_null();
}

std::string with_full_disk_named(std::string text, const FailureSigns& signs) {
  static const std::string kNoSpace = "No space left on device";
  constexpr std::uint64_t kNearlyFull = 1024 * 1024;
  // Text that already holds the words goes back as it is, so the label never appears twice.
  if (text.find(kNoSpace) != std::string::npos) return text;
  // Unknown free space never counts as nearly full. The bound is exclusive: 1048575 bytes free is
  // nearly full, 1048576 is not.
  bool nearly_full = signs.free_space && *signs.free_space < kNearlyFull;
  if (signs.told_of_full_disk || (signs.in_post_processing && nearly_full))
    text += " (" + kNoSpace + ")";
  return text;
}

YtDlpRun::YtDlpRun(std::vector<std::string> arguments, const std::string& folder,
                   std::optional<std::string> input) {
  platform::ProcessSetup setup;
  setup.arguments = std::move(arguments);
  setup.current_folder = folder;
  setup.input = std::move(input);
  // The callback holds this object's address, so the run must stay in place while the process can
  // still call it. Each piece goes to both watchers: one keeps text for finish(), the other looks
  // for the full-disk words.
  setup.on_error_output = [this](std::string_view piece) {
    tail_.append(piece);
    no_space_.append(piece);
  };
  // A failed start throws out of the constructor, so the other methods can use process_ without a
  // null check.
  process_ = from_process([&] { return std::make_unique<platform::Process>(setup); });
}

std::optional<std::string> YtDlpRun::read_line() {
  return from_process([this] { return process_->read_stdout_line(); });
}

std::string YtDlpRun::read_all() {
  return from_process([this] { return process_->read_all_stdout(); });
}

void YtDlpRun::finish() {
  platform::ExitStatus status = from_process([this] { return process_->wait(); });
  if (status.signaled)
    throw ExtractorError("extractor was ended by signal " + std::to_string(status.code));
  // Status 0 is success even when the error stream held an "ERROR:" line.
  if (status.code == 0) return;
  if (auto message = tail_.after_last_marker())
    throw ExtractorError("ERROR: " + trim_space(*message));
  // Some versions end in a traceback where others print an "ERROR:" line; the text is
  // the same.
  if (auto message = tail_.traceback_message()) throw ExtractorError("ERROR: " + *message);
  // Last resort, with no marker and no traceback: status 2 and a last line "bad option" give
  // "extractor exited with status 2: bad option".
  std::string text = "extractor exited with status " + std::to_string(status.code);
  std::string line = tail_.last_line();
  throw ExtractorError(line.empty() ? text : text + ": " + line);
}

void YtDlpRun::stop() noexcept {
  // Killing comes first, since wait() alone would last until the program ended by itself.
  process_->kill();
  try {
    process_->wait();
  } catch (const platform::ProcessError&) {
    // Reaped or not, it has been killed.
  }
}

}  // namespace mirelune
