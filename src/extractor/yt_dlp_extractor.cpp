#include "extractor/yt_dlp_extractor.h"

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/json_writer.h"
#include "extractor/error_stream_tail.h"
#include "extractor/json_reader.h"
#include "extractor/platform.h"
#include "extractor/process.h"

namespace mirelune {
namespace {

// Metadata records by address.
using RecordCache = std::map<std::string, Record>;

const char kNotFound[] =
    "extractor program yt-dlp not found beside the executable or on the search path";

[[noreturn]] void unusable(const std::string& key, const std::string& why) {
  throw ExtractorError("option set entry \"" + key + "\" cannot be handed to yt-dlp: " + why);
}

std::string text_value(const std::string& key, const Record& value) {
  if (!value.is_string()) unusable(key, "its value is not a text");
  return value.get<std::string>();
}

bool flag_value(const std::string& key, const Record& value) {
  if (!value.is_boolean()) unusable(key, "its value is not true or false");
  return value.get<bool>();
}

// A whole number, or a text such as "infinite" that yt-dlp reads itself.
std::string count_value(const std::string& key, const Record& value) {
  if (value.is_number_integer()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  unusable(key, "its value is not a whole number");
}

// yt-dlp runs in its own folder, so a relative path would land there: make it ours.
std::string absolute_template(const std::string& path) {
  if (path.empty()) return path;
  std::string absolute = platform::absolute_path(path);
  if (absolute == path) return path;
  // The added folder must not read as template fields.
  if (absolute.size() < path.size() ||
      absolute.compare(absolute.size() - path.size(), path.size(), path) != 0)
    return absolute;
  std::string prefix;
  for (char c : std::string_view(absolute).substr(0, absolute.size() - path.size())) {
    prefix += c;
    if (c == '%') prefix += '%';
  }
  return prefix + path;
}

// NAME:KEY=VALUE;KEY=VALUE, which yt-dlp splits at the first ':', at each ';' and at each
// entry's first '='.
std::string postprocessor_argument(const Record& step) {
  const std::string key = "postprocessors";
  if (!step.is_object()) unusable(key, "a step is not a keyed record");
  auto name = step.find("key");
  if (name == step.end() || !name->is_string() || name->get<std::string>().empty())
    unusable(key, "a step has no \"key\" text");
  std::string text = name->get<std::string>();
  if (text.find(':') != std::string::npos)
    unusable(key, "the step name \"" + text + "\" holds a ':'");
  bool first = true;
  for (auto it = step.begin(); it != step.end(); ++it) {
    if (it.key() == "key") continue;
    std::string value;
    if (it.value().is_string())
      value = it.value().get<std::string>();
    else if (it.value().is_number_integer())
      value = it.value().dump();
    else
      unusable(key, "the value of \"" + it.key() + "\" is not a text or a whole number");
    if (it.key().empty() || it.key().find_first_of("=;") != std::string::npos)
      unusable(key, "the entry name \"" + it.key() + "\" is empty or holds '=' or ';'");
    if (value.find(';') != std::string::npos)
      unusable(key, "the value of \"" + it.key() + "\" holds a ';'");
    text += first ? ':' : ';';
    first = false;
    text += it.key() + '=' + value;
  }
  return text;
}

// yt-dlp splits the arguments the way a POSIX shell would: single quotes keep everything.
std::string shell_quoted(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'')
      quoted += "'\"'\"'";
    else
      quoted += c;
  }
  return quoted + "'";
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The name yt-dlp looks the arguments up by: a step's "FFmpeg..." key without that prefix
// (its FFmpegExtractAudio step reads them as "ExtractAudio"); other names as given.
std::string argument_owner(const std::string& name) {
  const std::string key = "postprocessor_args";
  std::string owner = name;
  if (owner.size() > 6) {
    std::string head = owner.substr(0, 6);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "ffmpeg") owner = owner.substr(6);
  }
  // NAME or NAME+NAME, word characters only.
  size_t plus = owner.find('+');
  std::string first = owner.substr(0, plus);
  std::string second = plus == std::string::npos ? "x" : owner.substr(plus + 1);
  auto is_word = [](const std::string& part) {
    if (part.empty()) return false;
    for (char c : part)
      if (!is_word_char(c)) return false;
    return true;
  };
  if (!is_word(first) || !is_word(second))
    unusable(key, "\"" + name + "\" is not a name yt-dlp accepts");
  return owner;
}

struct MappedOptions {
  std::vector<std::string> common;    // for every run
  std::vector<std::string> download;  // for downloads alone
  bool progress = false;
  bool quiet = false;
};

MappedOptions map_options(const OptionSet& options) {
  MappedOptions mapped;
  auto& out = mapped.common;
  if (!options.values.is_object()) throw ExtractorError("the option set is not a keyed record");
  for (auto it = options.values.begin(); it != options.values.end(); ++it) {
    const std::string& key = it.key();
    const Record& value = it.value();
    if (key == "outtmpl") {
      out.insert(out.end(), {"-o", absolute_template(text_value(key, value))});
    } else if (key == "format") {
      if (!value.is_null()) out.insert(out.end(), {"-f", text_value(key, value)});
    } else if (key == "noplaylist") {
      out.push_back(flag_value(key, value) ? "--no-playlist" : "--yes-playlist");
    } else if (key == "retries") {
      out.insert(out.end(), {"--retries", count_value(key, value)});
    } else if (key == "fragment_retries") {
      out.insert(out.end(), {"--fragment-retries", count_value(key, value)});
    } else if (key == "ignoreerrors") {
      out.push_back(flag_value(key, value) ? "--no-abort-on-error" : "--abort-on-error");
    } else if (key == "postprocessors") {
      if (!value.is_array()) unusable(key, "its value is not a list");
      for (const Record& step : value)
        out.insert(out.end(), {"--use-postprocessor", postprocessor_argument(step)});
    } else if (key == "postprocessor_args") {
      if (!value.is_object()) unusable(key, "its value is not a keyed record");
      for (auto arg = value.begin(); arg != value.end(); ++arg) {
        if (!arg.value().is_array()) unusable(key, "\"" + arg.key() + "\" is not a list");
        std::string joined;
        for (const Record& word : arg.value()) {
          if (!word.is_string()) unusable(key, "\"" + arg.key() + "\" holds a non-text");
          if (!joined.empty()) joined += ' ';
          joined += shell_quoted(word.get<std::string>());
        }
        out.insert(out.end(), {"--postprocessor-args", argument_owner(arg.key()) + ":" + joined});
      }
    } else if (key == "ffmpeg_location") {
      out.insert(out.end(), {"--ffmpeg-location", platform::absolute_path(text_value(key, value))});
    } else if (key == "progress_hooks") {
      if (!value.is_array()) unusable(key, "its value is not a list");
      if (value.size() != options.progress_hooks.size())
        unusable(key, "it does not match the callables given");
      mapped.progress = !value.empty();
    } else if (key == "quiet") {
      // Queries run with -J, which is quiet already.
      mapped.quiet = flag_value(key, value);
      if (mapped.quiet) mapped.download.push_back("--quiet");
    } else {
      throw ExtractorError("option set entry \"" + key + "\" is not known to the yt-dlp extractor");
    }
  }
  return mapped;
}

// A progress report line starts with this, so that nothing else yt-dlp prints (a title,
// say) can pass for one.
std::string random_mark() {
  std::random_device device;
  static const char digits[] = "0123456789abcdef";
  std::string mark = "mirelune-progress-";
  for (int i = 0; i < 32; ++i) mark += digits[device() & 15];
  return mark + ":";
}

std::string folder_of(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (!platform::is_path_separator(path[i - 1])) continue;
    // A root ("/", "C:\\") keeps its separator.
    bool root = i == 1 || (i == 3 && path[1] == ':');
    return path.substr(0, root ? i : i - 1);
  }
  return "";
}

// One run of the program, with what its error stream leaves for the failure text.
class Run {
 public:
  Run(std::vector<std::string> arguments, const std::string& folder,
      std::optional<std::string> input = std::nullopt) {
    ProcessSetup setup;
    setup.arguments = std::move(arguments);
    setup.working_folder = folder;
    setup.input = std::move(input);
    setup.on_error_output = [this](std::string_view piece) { tail_.append(piece); };
    try {
      process_ = std::make_unique<Process>(setup);
    } catch (const ProcessError& error) {
      throw ExtractorError(error.what());
    }
  }

  std::optional<std::string> read_line() {
    try {
      return process_->read_stdout_line();
    } catch (const ProcessError& error) {
      throw ExtractorError(error.what());
    }
  }

  std::string read_all() {
    try {
      return process_->read_all_stdout();
    } catch (const ProcessError& error) {
      throw ExtractorError(error.what());
    }
  }

  /// Waits for the end; throws the failure text unless the program exited with 0.
  void finish() {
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
    std::string text = "extractor exited with status " + std::to_string(status.code);
    std::string line = tail_.last_line();
    throw ExtractorError(line.empty() ? text : text + ": " + line);
  }

  /// Ends the program and everything it started, and reaps it.
  void stop() noexcept {
    process_->kill();
    try {
      process_->wait();
    } catch (const ProcessError&) {
      // Reaped or not, it has been killed.
    }
  }

 private:
  ErrorStreamTail tail_{"ERROR:"};
  std::unique_ptr<Process> process_;  // after tail_: its callback writes there
};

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


class YtDlpExtractor : public Extractor {
 public:
  YtDlpExtractor(Output& output, std::string program, MappedOptions mapped,
                 std::vector<ProgressHook> hooks, std::shared_ptr<RecordCache> cache)
      : output_(output),
        program_(std::move(program)),
        folder_(folder_of(program_)),
        mapped_(std::move(mapped)),
        hooks_(std::move(hooks)),
        cache_(std::move(cache)) {}

  Record extract_info(const std::string& url) override {
    auto cached = cache_->find(url);
    // A download extractor starts its download with the query: the program prints the
    // record before it begins the transfer, and download() takes up the rest.
    bool start_download = mapped_.progress && !mapped_.quiet && !pending_;
    if (cached != cache_->end() && !(start_download && is_single_video(cached->second)))
      return cached->second;
    if (!start_download) return remember(url, query(url));

    const Record* from = cached == cache_->end() ? nullptr : &cached->second;
    start_run({url}, from, true);
    std::optional<Record> record = first_record();
    if (!record) {
      // Done without a record (an empty playlist, say): ask for the address's own.
      finish_pending();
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

  void download(const std::vector<std::string>& urls) override {
    if (pending_ && urls == std::vector<std::string>{pending_url_}) {
      finish_pending();
      return;
    }
    stop_pending();
    if (done_url_ && urls == std::vector<std::string>{*done_url_}) return;
    const Record* from = nullptr;
    if (urls.size() == 1) {
      auto cached = cache_->find(urls.front());
      if (cached != cache_->end() && is_single_video(cached->second)) from = &cached->second;
    }
    start_run(urls, from, false);
    finish_pending();
  }

  void close() override { stop_pending(); }

 private:
  std::vector<std::string> start_arguments() const {
    std::vector<std::string> arguments = {program_, "--ignore-config", "--encoding", "utf-8"};
    arguments.insert(arguments.end(), mapped_.common.begin(), mapped_.common.end());
    return arguments;
  }

  Record query(const std::string& url) {
    std::vector<std::string> arguments = start_arguments();
    arguments.insert(arguments.end(), {"-J", "--", url});
    Run run(std::move(arguments), folder_);
    std::string printed = run.read_all();
    run.finish();
    if (trim_space(printed).empty()) throw ExtractorError("extractor printed no metadata record");
    return parse_record(printed);
  }

  static Record parse_record(std::string_view text) {
    try {
      return read_json(text);
    } catch (const JsonReadError& error) {
      throw ExtractorError(std::string("extractor printed a metadata record that is not JSON: ") +
                           error.what());
    }
  }

  Record remember(const std::string& url, Record record) {
    cache_->emplace(url, record);
    return record;
  }

  // Starts a download of `urls`, or of the record `from`, and keeps it as the pending one.
  // With `print_record` the program prints each record as a JSON line before its transfer.
  void start_run(const std::vector<std::string>& urls, const Record* from,
                           bool print_record) {
    std::vector<std::string> arguments = start_arguments();
    arguments.insert(arguments.end(), mapped_.download.begin(), mapped_.download.end());
    mark_ = random_mark();
    // One line per progress update, never lines joined by carriage returns.
    arguments.push_back("--newline");
    if (mapped_.progress) {
      arguments.insert(arguments.end(),
                       {"--progress", "--progress-template", "download:" + mark_ + "%(progress)j"});
    }
    if (print_record) arguments.insert(arguments.end(), {"-j", "--no-simulate"});
    std::optional<std::string> input;
    if (from != nullptr) {
      arguments.insert(arguments.end(), {"--load-info-json", "-"});
      input = reload_input(*from);
    } else {
      arguments.push_back("--");
      arguments.insert(arguments.end(), urls.begin(), urls.end());
    }
    pending_ = std::make_unique<Run>(std::move(arguments), folder_, std::move(input));
    pending_url_ = urls.size() == 1 ? urls.front() : std::string();
    prints_records_ = print_record;
  }

  // The first record the pending run prints, the lines before it handled as in a download;
  // std::nullopt when its output ends first.
  std::optional<Record> first_record() {
    while (std::optional<std::string> line = pending_->read_line()) {
      if (line->empty() || line->front() != '{') {
        handle(*line);
        continue;
      }
      try {
        return parse_record(*line);
      } catch (const ExtractorError&) {
        // A record cut short by the program's end: how it ended says more than the JSON.
        if (!pending_->read_line()) finish_pending();
        stop_pending();
        throw;
      }
    }
    return std::nullopt;
  }

  // Reads the pending run to its end and reaps it; throws its failure.
  void finish_pending() {
    std::unique_ptr<Run> run = std::move(pending_);
    while (std::optional<std::string> line = run->read_line()) {
      // Records of further entries are the program's answer to us, not lines to show.
      if (prints_records_ && !line->empty() && line->front() == '{') continue;
      handle(*line);
    }
    run->finish();
  }

  void stop_pending() noexcept {
    if (!pending_) return;
    pending_->stop();
    pending_.reset();
  }

  void handle(const std::string& line) {
    if (mapped_.progress && line.compare(0, mark_.size(), mark_) == 0) {
      report(std::string_view(line).substr(mark_.size()));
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
    for (const ProgressHook& hook : hooks_) hook(progress);
  }

  Output& output_;
  std::string program_;
  std::string folder_;
  MappedOptions mapped_;
  std::vector<ProgressHook> hooks_;
  std::shared_ptr<RecordCache> cache_;
  std::string mark_;                // of the run under way
  std::unique_ptr<Run> pending_;    // a download started by extract_info, or under way
  std::string pending_url_;
  bool prints_records_ = false;     // the pending run prints records as JSON lines
  std::optional<std::string> done_url_;  // downloaded in full by extract_info's run
};

}  // namespace

// ASCII alone, since the program reads its standard input in the console's encoding.
// Without "webpage_url", a failed download is reported as such instead of being retried by
// extracting the address again.
std::string reload_input(const Record& record) {
  std::string out;
  if (!record.is_object()) {
    append_json(out, record, kCompactJson);
  } else {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : record.get_ref<const Record::object_t&>()) {
      if (key == "webpage_url") continue;
      if (!first) out += kCompactJson.item_separator;
      first = false;
      append_json_text(out, key);
      out += kCompactJson.key_separator;
      append_json(out, value, kCompactJson);
    }
    out += '}';
  }
  out += '\n';
  return out;
}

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
      records_(std::make_shared<RecordCache>()) {}

std::unique_ptr<Extractor> YtDlpExtractorFactory::open(const OptionSet& options) {
  if (program_.empty()) throw ExtractorError(kNotFound);
  MappedOptions mapped;
  try {
    mapped = map_options(options);
  } catch (const ExtractorError&) {
    throw;
  } catch (const std::runtime_error& error) {  // the working folder could not be read
    throw ExtractorError(error.what());
  }
  return std::make_unique<YtDlpExtractor>(output_, program_, std::move(mapped),
                                          options.progress_hooks, records_);
}

}  // namespace mirelune
