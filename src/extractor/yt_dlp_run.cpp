#include "extractor/yt_dlp_run.h"

#include <utility>

#include "extractor/extractor.h"
#include "platform/platform.h"

namespace mirelune {

std::string folder_of(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (!platform::is_path_separator(path[i - 1])) continue;
    // A root ("/", "C:\\") keeps its separator.
    bool root = i == 1 || (i == 3 && path[1] == ':');
    return path.substr(0, root ? i : i - 1);
  }
  return "";
}

std::string with_full_disk_named(std::string text, const FailureSigns& signs) {
  static const std::string kNoSpace = "No space left on device";
  constexpr std::uint64_t kNearlyFull = 1024 * 1024;
  if (text.find(kNoSpace) != std::string::npos) return text;
  bool nearly_full = signs.free_space && *signs.free_space < kNearlyFull;
  if (signs.told_of_full_disk || (signs.in_post_processing && nearly_full))
    text += " (" + kNoSpace + ")";
  return text;
}

YtDlpRun::YtDlpRun(std::vector<std::string> arguments, const std::string& folder,
                   std::optional<std::string> input) {
  ProcessSetup setup;
  setup.arguments = std::move(arguments);
  setup.working_folder = folder;
  setup.input = std::move(input);
  setup.on_error_output = [this](std::string_view piece) {
    tail_.append(piece);
    no_space_.append(piece);
  };
  try {
    process_ = std::make_unique<Process>(setup);
  } catch (const ProcessError& error) {
    throw ExtractorError(error.what());
  }
}

std::optional<std::string> YtDlpRun::read_line() {
  try {
    return process_->read_stdout_line();
  } catch (const ProcessError& error) {
    throw ExtractorError(error.what());
  }
}

std::string YtDlpRun::read_all() {
  try {
    return process_->read_all_stdout();
  } catch (const ProcessError& error) {
    throw ExtractorError(error.what());
  }
}

void YtDlpRun::finish() {
  ExitStatus status;
  try {
    status = process_->wait();
  } catch (const ProcessError& error) {
    throw ExtractorError(error.what());
  }
  if (status.signaled)
    throw ExtractorError("extractor was ended by signal " + std::to_string(status.code));
  if (status.code == 0) return;
  if (auto message = tail_.after_last_marker())
    throw ExtractorError("ERROR: " + trim_space(*message));
  // Some versions end in a traceback where others print an "ERROR:" line; the text is
  // the same.
  if (auto message = tail_.traceback_message()) throw ExtractorError("ERROR: " + *message);
  std::string text = "extractor exited with status " + std::to_string(status.code);
  std::string line = tail_.last_line();
  throw ExtractorError(line.empty() ? text : text + ": " + line);
}

void YtDlpRun::stop() noexcept {
  process_->kill();
  try {
    process_->wait();
  } catch (const ProcessError&) {
    // Reaped or not, it has been killed.
  }
}

}  // namespace mirelune
