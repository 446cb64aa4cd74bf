#include "extractor/yt_dlp_extractor.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/json_writer.h"
#include "extractor/error_stream_tail.h"
#include "core/json_reader.h"
#include "platform/platform.h"
#include "platform/process.h"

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
  std::optional<size_t> template_at;  // index in `common` of the output template
  std::string ffmpeg_location;        // absolute, or ""
  std::vector<std::string> converted_extensions;  // of the files the steps write
};

// The extension of the file a post-processing step writes, when it names one.
std::optional<std::string> converted_extension(const Record& step) {
  auto text = [&](const char* key) -> std::string {
    auto found = step.find(key);
    return found != step.end() && found->is_string() ? found->get<std::string>() : "";
  };
  std::string name = text("key"), extension;
  if (name == "FFmpegVideoConvertor" || name == "FFmpegVideoRemuxer") {
    extension = text("preferedformat");
  } else if (name == "FFmpegExtractAudio") {
    static const std::map<std::string, std::string> by_codec = {
        {"aac", "m4a"}, {"alac", "m4a"}, {"vorbis", "ogg"}};
    extension = text("preferredcodec");
    if (auto found = by_codec.find(extension); found != by_codec.end()) extension = found->second;
    if (extension == "best") extension.clear();
  }
  if (extension.empty()) return std::nullopt;
  for (char c : extension)
    if (!is_word_char(c)) return std::nullopt;
  return extension;
}

// The longest title that leaves room in a file name for yt-dlp's further endings: the
// extension, and for the streams of a merge ".f<format id>.<ext>.part-Frag<n>.part".
constexpr size_t kEndingsRoom = 55;

// The output template with each "%(title)s" field shortened to fit a file name. The
// program shortens after replacing the characters that a file name cannot hold, which
// may take three bytes for one; so the title is first replaced into a field of its own
// (`fitted_title_argument()`) and then cut, in bytes at a character's end on a file system
// that counts bytes, in characters where it counts UTF-16 units (two at most for one).
std::string fitted_template(const std::string& path) {
  const size_t room = platform::kFileNameLimit - kEndingsRoom;
  const std::string field =
      platform::file_name_length_in_utf16_units()
          ? "%(title)." + std::to_string(room / 2) + "s"
          : "%(mirelune_file_title,title)." + std::to_string(room) + "B";
  static const std::string kTitle = "%(title)s";
  std::string fitted;
  for (size_t i = 0; i < path.size();) {
    if (path.compare(i, 2, "%%") == 0) {
      fitted += "%%";
      i += 2;
    } else if (path.compare(i, kTitle.size(), kTitle) == 0) {
      fitted += field;
      i += kTitle.size();
    } else {
      fitted += path[i++];
    }
  }
  return fitted;
}

std::vector<std::string> fitted_title_argument() {
  if (platform::file_name_length_in_utf16_units()) return {};
  return {"--parse-metadata", "%(title)S:%(mirelune_file_title)s"};
}

MappedOptions map_options(const OptionSet& options) {
  MappedOptions mapped;
  auto& out = mapped.common;
  if (!options.values.is_object()) throw ExtractorError("the option set is not a keyed record");
  for (auto it = options.values.begin(); it != options.values.end(); ++it) {
    const std::string& key = it.key();
    const Record& value = it.value();
    if (key == "outtmpl") {
      out.insert(out.end(), {"-o", absolute_template(text_value(key, value))});
      mapped.template_at = out.size() - 1;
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
      for (const Record& step : value) {
        out.insert(out.end(), {"--use-postprocessor", postprocessor_argument(step)});
        if (auto extension = converted_extension(step))
          mapped.converted_extensions.push_back(*extension);
      }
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
      mapped.ffmpeg_location = platform::absolute_path(text_value(key, value));
      out.insert(out.end(), {"--ffmpeg-location", mapped.ffmpeg_location});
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
std::string random_mark(const std::string& kind = "progress") {
  std::random_device device;
  static const char digits[] = "0123456789abcdef";
  std::string mark = "mirelune-" + kind + "-";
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
    // Some versions end in a traceback where others print an "ERROR:" line; the text is
    // the same.
    if (auto message = tail_.traceback_message()) throw ExtractorError("ERROR: " + *message);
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

  std::vector<DownloadedFile> download(const std::vector<std::string>& urls) override {
    if (pending_ && urls == std::vector<std::string>{pending_url_}) {
      finish_pending();
      return std::move(finished_);
    }
    stop_pending();
    if (done_url_ && urls == std::vector<std::string>{*done_url_}) return std::move(finished_);
    const Record* from = nullptr;
    if (urls.size() == 1) {
      auto cached = cache_->find(urls.front());
      if (cached != cache_->end() && is_single_video(cached->second)) from = &cached->second;
    }
    start_run(urls, from, false);
    finish_pending();
    return std::move(finished_);
  }

  std::optional<double> media_duration(const std::string& path) override {
    std::string probe = find_probe();
    if (probe.empty()) return std::nullopt;
    ProcessSetup setup;
    // "file:" keeps any name from being read as an option or another protocol.
    setup.arguments = {probe, "-v", "error", "-show_entries", "format=duration",
                       "-of", "default=noprint_wrappers=1:nokey=1", "file:" + path};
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
    std::string text = trim_space(printed);
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(seconds))
      return std::nullopt;  // "N/A": the file states no time
    return seconds;
  }

  void close() override { stop_pending(); }

 private:
  std::vector<std::string> start_arguments(bool for_download = false) const {
    std::vector<std::string> arguments = {program_, "--ignore-config", "--encoding", "utf-8"};
    size_t first = arguments.size();
    arguments.insert(arguments.end(), mapped_.common.begin(), mapped_.common.end());
    if (for_download && mapped_.template_at) {
      std::string& path = arguments[first + *mapped_.template_at];
      path = fitted_template(path);
    }
    return arguments;
  }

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
      std::string folder =
          platform::is_regular_file(location) ? folder_of(location) : location;
      std::string next_to = platform::join_path(folder, name);
      if (platform::is_regular_file(next_to)) return next_to;
    }
    return platform::find_on_search_path(name);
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
    std::vector<std::string> arguments = start_arguments(true);
    arguments.insert(arguments.end(), mapped_.download.begin(), mapped_.download.end());
    mark_ = random_mark();
    file_mark_ = random_mark("file");
    processing_.reset();
    finished_.clear();
    last_path_.clear();
    // One line per progress update, never lines joined by carriage returns.
    arguments.push_back("--newline");
    if (mapped_.progress) {
      arguments.insert(arguments.end(),
                       {"--progress", "--progress-template", "download:" + mark_ + "%(progress)j"});
    }
    std::vector<std::string> fitted_title = fitted_title_argument();
    arguments.insert(arguments.end(), fitted_title.begin(), fitted_title.end());
    // A skipped fragment leaves a hole in the file; FFmpeg, without -xerror, exits 0 after
    // failing to write the end of an MP3 file.
    arguments.insert(arguments.end(),
                     {"--abort-on-unavailable-fragments", "--postprocessor-args", "ffmpeg:-xerror",
                      "--print", "post_process:" + file_mark_ + "{\"processing\": %(filepath)j}",
                      "--print",
                      "after_move:" + file_mark_ +
                          "{\"finished\": %(filepath)j, \"duration\": %(duration)j}"});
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
    try {
      while (std::optional<std::string> line = run->read_line()) {
        // Records of further entries are the program's answer to us, not lines to show.
        if (prints_records_ && !line->empty() && line->front() == '{') continue;
        handle(*line);
      }
      run->finish();
    } catch (const ExtractorError& error) {
      throw failed_run(error);
    }
  }

  // The run's failure, naming a full disk where the program's text does not (FFmpeg's
  // cause stays in the output that the program keeps to itself), with what a broken-off
  // post-processing step left.
  ExtractorError failed_run(const ExtractorError& error) const {
    static const std::string kNoSpace = "No space left on device";
    constexpr std::uint64_t kNearlyFull = 1024 * 1024;
    std::string text = error.what();
    if (!last_path_.empty() && text.find(kNoSpace) == std::string::npos) {
      std::optional<std::uint64_t> space = platform::free_space(folder_of(last_path_));
      if (space && *space < kNearlyFull) text += " (" + kNoSpace + ")";
    }
    return ExtractorError(text, unfinished_outputs());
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
    std::vector<std::string> names;
    try {
      names = platform::list_folder(folder);
    } catch (const std::exception&) {
      return found;
    }
    for (const std::string& entry : names) {
      bool output = entry.compare(0, stem.size() + 6, stem + ".temp.") == 0;
      for (const std::string& extension : mapped_.converted_extensions)
        output = output || (entry == stem + "." + extension && entry != name);
      if (output) found.push_back(platform::join_path(folder, entry));
    }
    return found;
  }

  void stop_pending() noexcept {
    if (!pending_) return;
    pending_->stop();
    pending_.reset();
  }

  void handle(const std::string& line) {
    if (mapped_.progress && line.compare(0, mark_.size(), mark_) == 0) {
      report(std::string_view(line).substr(mark_.size()));
    } else if (!file_mark_.empty() && line.compare(0, file_mark_.size(), file_mark_) == 0) {
      file_event(std::string_view(line).substr(file_mark_.size()));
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

  Output& output_;
  std::string program_;
  std::string folder_;
  MappedOptions mapped_;
  std::vector<ProgressHook> hooks_;
  std::shared_ptr<RecordCache> cache_;
  std::string mark_;                // of the run under way
  std::string file_mark_;           // of the run under way
  std::optional<std::string> processing_;  // the file in post-processing
  std::vector<DownloadedFile> finished_;   // of the last run
  std::string last_path_;           // the last file the run named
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
