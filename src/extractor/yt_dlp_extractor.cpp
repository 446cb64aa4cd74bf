#include "extractor/yt_dlp_extractor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "extractor/download_files.h"
#include "extractor/yt_dlp_options.h"
#include "extractor/yt_dlp_run.h"
#include "platform/platform.h"

namespace mirelune {
namespace {

using RecordCache = std::map<std::string, Record>;

// A finite number written as the whole of `text`; nothing for "N/A" or anything else.
std::optional<double> number_of(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

const char kNotFound[] =
    "extractor program yt-dlp not found beside the executable or on the search path";

// A record of one video, not of a playlist: the program can download it again as it is.
bool is_single_video(const Record& record) {
  if (!record.is_object() || record.contains("entries")) return false;
  auto type = record.find("_type");
  return type == record.end() || *type == "video";
}

// A record that the program printed for one entry of a playlist, not for the address.
bool is_playlist_entry(const Record& record) {
  auto index = record.find("playlist_index");
  return index != record.end() && !index->is_null();
}

Record parse_record(std::string_view text) {
  try {
    return read_json(text);
  } catch (const JsonReadError& error) {
    throw ExtractorError(std::string("extractor printed a metadata record that is not JSON: ") +
                         error.what());
  }
}

}  // namespace

// A download run under way, and what its lines have told of it so far: the program's own
// lines go to the output, progress reports to the hooks, file events are kept.
class PendingDownload {
 public:
  // Starts a download of `urls`, or of the record `from`. With `print_records` the program
  // prints each record as a JSON line before its transfer.
  // A `held` run keeps its lines for the extractor that attach() hands it to.
  PendingDownload(Output& output, const std::string& program, const std::string& folder,
                  const MappedOptions& mapped, std::vector<ProgressHook> hooks,
                  const std::vector<std::string>& urls, const Record* from, bool print_records,
                  bool held = false)
      : held_(held),
        output_(output),
        hooks_(std::move(hooks)),
        marks_(RunMarks::random()),
        progress_(mapped.progress),
        converted_extensions_(mapped.converted_extensions),
        url_(urls.size() == 1 ? urls.front() : std::string()),
        prints_records_(print_records) {
    std::optional<std::string> input;
    if (from != nullptr) input = reload_input(*from);
    run_ = std::make_unique<YtDlpRun>(
        download_arguments(program, mapped, marks_, urls, from != nullptr, print_records), folder,
        std::move(input));
  }

  // The single address it downloads; "" for several.
  const std::string& url() const { return url_; }

  // Hands a held run to the progress hooks of the download that takes it up, with the
  // lines kept so far.
  void attach(std::vector<ProgressHook> hooks) {
    hooks_ = std::move(hooks);
    held_ = false;
    std::vector<std::string> lines = std::move(held_lines_);
    for (const std::string& line : lines) handle(line);
  }

  // The first record the run prints, the lines before it handled as in a download;
  // std::nullopt when its output ends first. A record cut short ends the run.
  std::optional<Record> first_record() {
    while (std::optional<std::string> line = run_->read_line()) {
      if (line->empty() || line->front() != '{') {
        handle(*line);
        continue;
      }
      try {
        return parse_record(*line);
      } catch (const ExtractorError&) {
        // A record cut short by the program's end: how it ended says more than the JSON.
        if (!run_->read_line()) finish();
        stop();
        throw;
      }
    }
    return std::nullopt;
  }

  // Reads the run to its end and reaps it; returns the finished files, or throws the
  // run's failure.
  std::vector<DownloadedFile> finish() {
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
    return std::move(finished_);
  }

  // Ends the program and everything it started.
  void stop() noexcept { run_->stop(); }

 private:
  // The run's failure, naming a full disk where the program's text does not, with what a
  // broken-off post-processing step left.
  ExtractorError failed_run(const ExtractorError& error) const {
    FailureSigns signs;
    signs.told_of_full_disk = run_->told_of_full_disk();
    signs.in_post_processing = processing_.has_value();
    if (!last_path_.empty()) signs.free_space = platform::free_space(folder_of(last_path_));
    return ExtractorError(with_full_disk_named(error.what(), signs), unfinished_outputs());
  }

  // The files that the post-processing of `processing_` writes and that are there: its
  // ".temp." files and its conversions, never the file it started from.
  std::vector<std::string> unfinished_outputs() const {
    std::vector<std::string> found;
    if (!processing_) return found;
    const std::string folder = folder_of(*processing_);
    std::string name = processing_->substr(folder.size());
    while (!name.empty() && platform::is_path_separator(name.front())) name.erase(0, 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return found;
    const std::string stem = name.substr(0, dot);
    // A step writes "T.temp.mp4" for "T.mp4", a conversion "T.mkv" and then its own
    // "T.temp.mkv".
    std::set<std::string> outputs = {prepend_extension(name, "temp")};
    for (const std::string& extension : converted_extensions_) {
      const std::string converted = stem + "." + extension;
      if (converted != name) outputs.insert(converted);
      outputs.insert(prepend_extension(converted, "temp"));
    }
    std::vector<std::string> names;
    try {
      names = platform::list_folder(folder);
    } catch (const std::exception&) {
      return found;
    }
    for (const std::string& entry : names)
      if (outputs.count(entry) > 0) found.push_back(platform::join_path(folder, entry));
    return found;
  }

  void handle(const std::string& line) {
    if (held_) {
      held_lines_.push_back(line);
    } else if (progress_ && line.compare(0, marks_.progress.size(), marks_.progress) == 0) {
      report(std::string_view(line).substr(marks_.progress.size()));
    } else if (line.compare(0, marks_.file.size(), marks_.file) == 0) {
      file_event(std::string_view(line).substr(marks_.file.size()));
    } else {
      output_.line(line);
    }
  }

  void report(std::string_view text) {
    Record progress;
    try {
      progress = read_json(text);
    } catch (const JsonReadError&) {
      return;  // a damaged report is dropped, not fatal
    }
    if (!progress.is_object()) return;
    for (const char* key : {"tmpfilename", "filename"}) {
      auto path = progress.find(key);
      if (path != progress.end() && path->is_string()) last_path_ = path->get<std::string>();
    }
    for (const ProgressHook& hook : hooks_) hook(progress);
  }

  // A file entering post-processing, or finished and in its place.
  void file_event(std::string_view text) {
    Record event;
    try {
      event = read_json(text);
    } catch (const JsonReadError&) {
      return;
    }
    if (!event.is_object()) return;
    if (auto path = event.find("processing"); path != event.end() && path->is_string()) {
      processing_ = path->get<std::string>();
      last_path_ = *processing_;
    }
    if (auto path = event.find("finished"); path != event.end() && path->is_string()) {
      DownloadedFile file;
      file.path = path->get<std::string>();
      auto duration = event.find("duration");
      if (duration != event.end() && duration->is_number()) file.duration = duration->get<double>();
      finished_.push_back(std::move(file));
      processing_.reset();
    }
  }

  bool held_;
  std::vector<std::string> held_lines_;
  Output& output_;
  std::vector<ProgressHook> hooks_;
  RunMarks marks_;
  bool progress_;
  std::vector<std::string> converted_extensions_;
  std::string url_;
  bool prints_records_;  // the run prints records as JSON lines
  std::unique_ptr<YtDlpRun> run_;
  std::optional<std::string> processing_;  // the file in post-processing
  std::vector<DownloadedFile> finished_;
  std::string last_path_;  // the last file the run named
};

// A download announced before the query of its address, and the run that the query
// started for it.
struct AnnouncedDownload {
  std::string url;
  Record values;  // the option set's, without "format"
  size_t hooks = 0;
  MappedOptions mapped;
  std::string folder;            // that the output template writes into
  std::set<std::string> before;  // the folder's names when the run began
  std::unique_ptr<PendingDownload> run;
  Record record;  // the first the run printed
  unsigned generation = 0;

  ~AnnouncedDownload() { end(); }

  // Ends the run and everything it started, and removes what it left under the names that
  // the record it printed gives its files: partial files and post-processing outputs, new
  // since it began. A complete file stays, and so does any file it cannot name.
  void end() noexcept {
    if (!run) return;
    run->stop();
    run.reset();
    try {
      DownloadFiles files(before, platform::is_path_separator);
      files.note_record(record);
      for (const std::string& entry : platform::list_folder(folder)) {
        DownloadFileKind kind = files.kind_of(entry);
        if (kind != DownloadFileKind::partial && kind != DownloadFileKind::working) continue;
        std::string path = platform::join_path(folder, entry);
        if (platform::is_regular_file(path)) platform::remove_file(path);
      }
    } catch (const std::exception&) {
      // What cannot be removed stays, as a download's leftover would.
    }
  }
};

// What a factory and the extractors it opens share.
struct YtDlpShared {
  RecordCache records;  // by address
  std::unique_ptr<AnnouncedDownload> announced;
  unsigned generation = 0;

  ~YtDlpShared() { end_announced(); }

  void end_announced() noexcept {
    if (!announced) return;
    announced->end();
    announced.reset();
  }
};

namespace {

class ExpectedHandle : public ExpectedDownload {
 public:
  ExpectedHandle(const std::shared_ptr<YtDlpShared>& shared, unsigned generation)
      : shared_(shared), generation_(generation) {}
  ~ExpectedHandle() override {
    std::shared_ptr<YtDlpShared> shared = shared_.lock();
    if (shared && shared->announced && shared->announced->generation == generation_)
      shared->end_announced();
  }

 private:
  std::weak_ptr<YtDlpShared> shared_;
  unsigned generation_;
};

// Whether the download opened with `options` is the announced one: the same option set
// but for a "format" that names what the program selected.
bool is_announced(const AnnouncedDownload& announced, const OptionSet& options) {
  if (!options.values.is_object() || options.progress_hooks.size() != announced.hooks) return false;
  auto format = options.values.find("format");
  std::optional<std::string> selected = selected_format(announced.record);
  if (format == options.values.end() || !format->is_string() || !selected ||
      format->get<std::string>() != *selected)
    return false;
  Record values = options.values;
  values.erase("format");
  return values == announced.values;
}

std::set<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names = platform::list_folder(folder);
  return std::set<std::string>(names.begin(), names.end());
}

class YtDlpExtractor : public Extractor {
 public:
  // `announced`, when given, is the announced download that this extractor takes up.
  YtDlpExtractor(Output& output, std::string program, MappedOptions mapped, ExtractorUse use,
                 std::vector<ProgressHook> hooks, std::shared_ptr<YtDlpShared> shared,
                 std::unique_ptr<AnnouncedDownload> announced = nullptr)
      : output_(output),
        program_(std::move(program)),
        folder_(folder_of(program_)),
        mapped_(std::move(mapped)),
        use_(use),
        hooks_(std::move(hooks)),
        shared_(std::move(shared)),
        cache_(&shared_->records) {
    if (announced) {
      pending_ = std::move(announced->run);
      pending_->attach(hooks_);
      taken_record_ = std::move(announced->record);
    }
  }

  Record extract_info(const std::string& url) override {
    if (taken_record_ && pending_ && url == pending_->url()) {
      Record record = std::move(*taken_record_);
      taken_record_.reset();
      return record;
    }
    auto cached = cache_->find(url);
    // A download extractor starts its download with the query: the program prints the
    // record before it begins the transfer, and download() takes up the rest.
    bool start_download = use_ == ExtractorUse::download && !pending_;
    if (cached != cache_->end() && !(start_download && is_single_video(cached->second)))
      return cached->second;
    if (!start_download) {
      AnnouncedDownload* announced = shared_->announced.get();
      if (use_ == ExtractorUse::query && announced && announced->url == url && !announced->run)
        return remember(url, start_announced(*announced));
      return remember(url, query(url));
    }

    const Record* from = cached == cache_->end() ? nullptr : &cached->second;
    start_run({url}, from, true);
    std::optional<Record> record = pending_->first_record();
    if (!record) {
      // Done without a record (an empty playlist, say): ask for the address's own.
      finished_ = finish_pending();
      done_url_ = url;
      return from != nullptr ? *from : remember(url, query(url));
    }
    if (from != nullptr) return *record;
    if (is_playlist_entry(*record)) {
      // The address's record is the playlist's, which only a query prints.
      stop_pending();
      return remember(url, query(url));
    }
    return remember(url, std::move(*record));
  }

  std::vector<DownloadedFile> download(const std::vector<std::string>& urls) override {
    if (pending_ && urls == std::vector<std::string>{pending_->url()}) return finish_pending();
    stop_pending();
    if (done_url_ && urls == std::vector<std::string>{*done_url_}) return std::move(finished_);
    const Record* from = nullptr;
    if (urls.size() == 1) {
      auto cached = cache_->find(urls.front());
      if (cached != cache_->end() && is_single_video(cached->second)) from = &cached->second;
    }
    start_run(urls, from, false);
    return finish_pending();
  }

  std::optional<MediaProbe> probe_media(const std::string& path) override {
    std::string probe = find_probe();
    if (probe.empty()) return std::nullopt;
    ProcessSetup setup;
    // "file:" keeps any name from being read as an option or another protocol.
    setup.arguments = {probe,
                       "-v",
                       "error",
                       "-show_entries",
                       "format=nb_streams,duration",
                       "-of",
                       "default=noprint_wrappers=1",
                       "file:" + path};
    std::string errors;
    setup.on_error_output = [&errors](std::string_view piece) { errors += piece; };
    std::string printed;
    ExitStatus status;
    try {
      Process process(setup);
      printed = process.read_all_stdout();
      status = process.wait();
    } catch (const ProcessError& error) {
      throw ExtractorError(error.what());
    }
    if (status.signaled || status.code != 0) {
      std::string last;
      for (size_t begin = 0; begin < errors.size();) {
        size_t end = errors.find('\n', begin);
        if (end == std::string::npos) end = errors.size();
        std::string line = trim_space(errors.substr(begin, end - begin));
        if (!line.empty()) last = line;
        begin = end + 1;
      }
      throw ExtractorError(last.empty() ? "ffprobe failed" : last);
    }
    // "nb_streams=2" and "duration=12.000000" lines; "N/A" where the file states nothing.
    MediaProbe result;
    for (size_t begin = 0; begin < printed.size();) {
      size_t end = printed.find('\n', begin);
      if (end == std::string::npos) end = printed.size();
      std::string line = trim_space(printed.substr(begin, end - begin));
      begin = end + 1;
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

  void close() override { stop_pending(); }

 private:
  // FFmpeg's probe: beside our executable, beside the FFmpeg we hand over, or on the
  // search path; "" when none is found.
  std::string find_probe() const {
    const std::string name = platform::executable_name("ffprobe");
    try {
      std::string beside = platform::join_path(platform::executable_folder(), name);
      if (platform::is_regular_file(beside)) return beside;
    } catch (const std::exception&) {
      // No executable folder: look further.
    }
    if (!mapped_.ffmpeg_location.empty()) {
      const std::string& location = mapped_.ffmpeg_location;
      std::string folder = platform::is_regular_file(location) ? folder_of(location) : location;
      std::string next_to = platform::join_path(folder, name);
      if (platform::is_regular_file(next_to)) return next_to;
    }
    return platform::find_on_search_path(name);
  }

  Record query(const std::string& url) {
    YtDlpRun run(query_arguments(program_, mapped_, url), folder_);
    std::string printed = run.read_all();
    run.finish();
    if (trim_space(printed).empty()) throw ExtractorError("extractor printed no metadata record");
    return parse_record(printed);
  }

  // The record of the announced download's address, from the announced download started
  // now; a run that prints no record of the address's own is ended and the address queried.
  Record start_announced(AnnouncedDownload& announced) {
    const std::string url = announced.url;
    try {
      announced.before = names_in(announced.folder);
    } catch (const std::exception&) {
      shared_->announced.reset();  // nothing to tell its files by
      return query(url);
    }
    announced.run = std::make_unique<PendingDownload>(
        output_, program_, folder_, announced.mapped, std::vector<ProgressHook>{},
        std::vector<std::string>{url}, nullptr, true, true);
    std::optional<Record> record;
    try {
      record = announced.run->first_record();
      if (!record) announced.run->finish();
    } catch (const ExtractorError& error) {
      shared_->end_announced();
      throw ExtractorError(error.what());  // the query's failure, with nothing left over
    }
    if (!record || is_playlist_entry(*record)) {
      if (record) announced.record = std::move(*record);
      shared_->end_announced();
      return query(url);
    }
    announced.record = *record;
    return std::move(*record);
  }

  Record remember(const std::string& url, Record record) {
    cache_->emplace(url, record);
    return record;
  }

  void start_run(const std::vector<std::string>& urls, const Record* from, bool print_records) {
    finished_.clear();
    pending_ = std::make_unique<PendingDownload>(output_, program_, folder_, mapped_, hooks_, urls,
                                                 from, print_records);
  }

  std::vector<DownloadedFile> finish_pending() {
    std::unique_ptr<PendingDownload> run = std::move(pending_);
    return run->finish();
  }

  void stop_pending() noexcept {
    if (!pending_) return;
    pending_->stop();
    pending_.reset();
  }

  Output& output_;
  std::string program_;
  std::string folder_;
  MappedOptions mapped_;
  ExtractorUse use_;
  std::vector<ProgressHook> hooks_;
  std::shared_ptr<YtDlpShared> shared_;
  RecordCache* cache_;
  std::optional<Record> taken_record_;        // of the announced download taken up
  std::unique_ptr<PendingDownload> pending_;  // a download started by extract_info, or under way
  std::vector<DownloadedFile> finished_;      // of a run that extract_info read to its end
  std::optional<std::string> done_url_;       // downloaded in full by extract_info's run
};

}  // namespace

std::string find_yt_dlp() {
  const std::string name = platform::executable_name("yt-dlp");
  try {
    std::string beside = platform::join_path(platform::executable_folder(), name);
    if (platform::is_regular_file(beside)) return beside;
  } catch (const std::exception&) {
    // No executable folder: the search path still may have it.
  }
  return platform::find_on_search_path(name);
}

YtDlpExtractorFactory::YtDlpExtractorFactory(Output& output, std::string program)
    : output_(output),
      program_(program.empty() ? program : platform::absolute_path(program)),
      shared_(std::make_shared<YtDlpShared>()) {}

YtDlpExtractorFactory::~YtDlpExtractorFactory() = default;

std::unique_ptr<Extractor> YtDlpExtractorFactory::open(const OptionSet& options, ExtractorUse use) {
  // An announced download under way is decided on by this open: taken up or ended.
  std::unique_ptr<AnnouncedDownload> announced;
  if (shared_->announced && shared_->announced->run) announced = std::move(shared_->announced);
  if (program_.empty()) throw ExtractorError(kNotFound);
  MappedOptions mapped;
  try {
    mapped = map_options(options);
  } catch (const ExtractorError&) {
    if (announced) announced->end();
    throw;
  } catch (const std::runtime_error& error) {  // the working folder could not be read
    if (announced) announced->end();
    throw ExtractorError(error.what());
  }
  if (announced && !(use == ExtractorUse::download && is_announced(*announced, options))) {
    announced->end();
    announced.reset();
  }
  return std::make_unique<YtDlpExtractor>(output_, program_, std::move(mapped), use,
                                          options.progress_hooks, shared_, std::move(announced));
}

std::unique_ptr<ExpectedDownload> YtDlpExtractorFactory::expect_download(const std::string& url,
                                                                         const OptionSet& options) {
  shared_->end_announced();
  if (program_.empty() || !options.values.is_object()) return nullptr;
  auto format = options.values.find("format");
  if (format == options.values.end() || !format->is_string()) return nullptr;
  auto announced = std::make_unique<AnnouncedDownload>();
  try {
    announced->mapped = map_options(options);
  } catch (const std::exception&) {
    return nullptr;  // the download's own open names the failure
  }
  std::optional<std::string> folder = template_folder(announced->mapped);
  if (!folder) return nullptr;
  announced->url = url;
  announced->folder = *folder;
  announced->values = options.values;
  announced->values.erase("format");
  announced->hooks = options.progress_hooks.size();
  announced->generation = ++shared_->generation;
  shared_->announced = std::move(announced);
  return std::make_unique<ExpectedHandle>(shared_, shared_->generation);
}

}  // namespace mirelune
