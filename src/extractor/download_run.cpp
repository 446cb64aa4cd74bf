// A yt-dlp download run: its lines sorted by their marks, its file events, its failure.
#include "extractor/download_run.h"

#include <utility>

#include "core/json_reader.h"
#include "extractor/yt_dlp_record.h"

namespace mirelune {

DownloadRun::DownloadRun(Output& output, const platform::FileSystem& files,
                         const std::string& program, const std::string& folder,
                         const MappedOptions& mapped, std::vector<ProgressHook> hooks,
                         const std::vector<std::string>& urls, const Record* from,
                         bool print_records, bool holds_lines)
    : holds_lines_(holds_lines),
      output_(output),
      files_(files),
      hooks_(std::move(hooks)),
      marks_(RunMarks::random()),
      progress_(mapped.progress),
      prints_records_(print_records) {
  std::optional<std::string> input;
  if (from != nullptr) input = reload_input(*from);
  run_ = std::make_unique<YtDlpRun>(
      download_arguments(program, mapped, marks_, urls, from != nullptr, print_records), folder,
      std::move(input));
}

void DownloadRun::release_lines(std::vector<ProgressHook> hooks) {
  // Hooks and flag must change before the replay: with the flag still set, handle() would put each
  // line back into held_lines_, and with the old hooks the held reports would go to the wrong
  // receivers.
  hooks_ = std::move(hooks);
  holds_lines_ = false;
  std::vector<std::string> lines = std::move(held_lines_);
  for (const std::string& line : lines) handle(line);
}

std::optional<Record> DownloadRun::first_record() {
  while (std::optional<std::string> line = run_->read_line()) {
    if (line->empty() || line->front() != '{') {
      handle(*line);
      continue;
    }
    try {
      return parse_printed_record(*line);
    } catch (const ExtractorError&) {
      // A record cut short by the program's end: how it ended says more than the JSON.
      if (!run_->read_line()) finish();
      stop();
      throw;
    }
  }
  return std::nullopt;
}

std::vector<DownloadedFile> DownloadRun::finish() {
  try {
    while (std::optional<std::string> line = run_->read_line()) {
      // Records of further entries are the program's answer to us, not lines to show.
      if (prints_records_ && !line->empty() && line->front() == '{') continue;
      handle(*line);
    }
    run_->finish();
  } catch (const ExtractorError& error) {
    throw failed_run(error);
  }
  if (downloading_ && !unfinished_) unfinished_ = downloading_;
  if (unfinished_)
    throw ExtractorError("the download of " +
                             (unfinished_->empty() ? "an entry" : "\"" + *unfinished_ + "\"") +
                             " ended without a finished file",
                         finished_);
  if (in_playlist_)
    throw ExtractorError("the download ended before the end of its playlist", finished_);
  return std::move(finished_);
}

void DownloadRun::stop() noexcept { run_->stop(); }

// The run's failure, naming a full disk where the program's text does not, with what a
// broken-off post-processing step left.
ExtractorError DownloadRun::failed_run(const ExtractorError& error) const {
  FailureSigns signs;
  signs.told_of_full_disk = run_->told_of_full_disk();
  signs.in_post_processing = processing_.has_value();
  if (!last_path_.empty())
    signs.free_space = files_.free_space(folder_of(files_.path_style(), last_path_));
  return ExtractorError(with_full_disk_named(error.what(), signs), finished_);
}

void DownloadRun::handle(const std::string& line) {
  // Holding comes before the marks, so reports and file events wait too and keep their order among
  // the plain lines.
  if (holds_lines_) {
    held_lines_.push_back(line);
  } else if (progress_ && line.compare(0, marks_.progress.size(), marks_.progress) == 0) {
    report(std::string_view(line).substr(marks_.progress.size()));
  } else if (line.compare(0, marks_.file.size(), marks_.file) == 0) {
    file_event(std::string_view(line).substr(marks_.file.size()));
  } else {
    output_.line(line);
  }
}

void DownloadRun::report(std::string_view text) {
  Record progress;
  try {
    progress = read_json(text);
  } catch (const JsonReadError&) {
    return;  // a damaged report is dropped, not fatal
  }
  if (!progress.is_object()) return;
  for (const char* key : {"tmpfilename", "filename"}) {
    auto path = progress.find(key);
    // "filename" is read last and wins when both are present. failed_run() measures free space in
    // this path's folder.
    if (path != progress.end() && path->is_string()) last_path_ = path->get<std::string>();
  }
  // Hooks run inside the reading loop, so a slow one delays the next line, and an exception from
  // one leaves through finish().
  for (const ProgressHook& hook : hooks_) hook(progress);
}

// An entry going to its download, a file entering post-processing, a file finished and
// in its place, or a playlist's end.
void DownloadRun::file_event(std::string_view text) {
  Record event;
  try {
    event = read_json(text);
  } catch (const JsonReadError&) {
    return;
  }
  if (!event.is_object()) return;
  if (auto entry = event.find("downloading"); entry != event.end()) {
    if (downloading_ && !unfinished_) unfinished_ = downloading_;
    downloading_ = entry->is_string() ? entry->get<std::string>() : std::string();
    // Debian 12's yt-dlp prints a missing index as the text "null".
    auto index = event.find("playlist_index");
    if (index != event.end() && index->is_number()) in_playlist_ = true;
    if (probes_ != nullptr) probes_->prepare();
  }
  if (event.contains("playlist_end")) in_playlist_ = false;
  if (auto path = event.find("processing"); path != event.end() && path->is_string()) {
    processing_ = path->get<std::string>();
    last_path_ = *processing_;
  }
  if (auto path = event.find("finished"); path != event.end() && path->is_string()) {
    DownloadedFile file;
    file.path = path->get<std::string>();
    auto duration = event.find("duration");
    if (duration != event.end() && duration->is_number()) file.duration = duration->get<double>();
    if (probes_ != nullptr) probes_->start(file.path);
    finished_.push_back(std::move(file));
    processing_.reset();
    downloading_.reset();
  }
}

}  // namespace mirelune
