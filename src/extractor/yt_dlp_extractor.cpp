// The yt-dlp extractor, its factory and the record cache they share.
#include "extractor/yt_dlp_extractor.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "extractor/download_run.h"
#include "extractor/media_probe.h"
#include "extractor/one_run_download.h"
#include "extractor/program_lookup.h"
#include "extractor/yt_dlp_arguments.h"
#include "extractor/yt_dlp_options.h"
#include "extractor/yt_dlp_run.h"

namespace mirelune {

// What a factory and the extractors it opens share: the records by address.
struct YtDlpShared {
  std::map<std::string, Record> records;
};

namespace {

const char kNotFound[] =
    "extractor program yt-dlp not found beside the executable or on the search path";

// A record of one video, not of a playlist: the program can download it again as it is.
bool is_single_video(const Record& record) {
  if (!record.is_object() || record.contains("entries")) return false;
  auto type = record.find("_type");
  return type == record.end() || *type == "video";
}

class YtDlpExtractor : public Extractor {
 public:
  YtDlpExtractor(Output& output, platform::FileSystem& files, std::string program,
                 MappedOptions mapped, ExtractorUse use, std::vector<ProgressHook> hooks,
                 std::shared_ptr<YtDlpShared> shared)
      : output_(output),
        files_(files),
        program_(std::move(program)),
        folder_(folder_of(files_.path_style(), program_)),
        mapped_(std::move(mapped)),
        probes_(files_, mapped_.ffmpeg_location),
        use_(use),
        hooks_(std::move(hooks)),
        shared_(std::move(shared)) {}

  // One of three answers: the record that starts this extractor's download; a kept
  // record; or a query's, which downloads nothing.
  Record extract_info(const std::string& url) override {
    auto cached = shared_->records.find(url);
    const Record* known = cached == shared_->records.end() ? nullptr : &cached->second;
    // A download extractor starts its download with the query: the program prints the
    // record before it begins the transfer, and download() takes up the rest. A kept
    // record of a playlist is answered as it is.
    bool starts_download = use_ == ExtractorUse::download && !pending_;
    if (starts_download && (known == nullptr || is_single_video(*known)))
      return start_download(url, known);
    if (known != nullptr) return *known;
    return remember(url, query(url));
  }

  std::vector<DownloadedFile> download(const std::vector<std::string>& urls) override {
    if (pending_ && urls == std::vector<std::string>{pending_->url()}) return finish_pending();
    stop_pending();
    if (done_url_ && urls == std::vector<std::string>{*done_url_}) return std::move(finished_);
    const Record* from = nullptr;
    if (urls.size() == 1) {
      auto cached = shared_->records.find(urls.front());
      if (cached != shared_->records.end() && is_single_video(cached->second))
        from = &cached->second;
    }
    start_run(urls, from, false);
    return finish_pending();
  }

  std::optional<MediaProbe> probe_media(const std::string& path) override {
    return probe_media_file(files_, mapped_.ffmpeg_location, path, &probes_);
  }

  void close() override {
    stop_pending();
    probes_.drop();
  }

 private:
  // The download of `url` started with its query, from the kept record `known` when there
  // is one. A run that ends without a record has downloaded all there was (an empty
  // playlist, say); one whose first record is a playlist entry's is ended, since only a
  // query prints the playlist's own record.
  Record start_download(const std::string& url, const Record* known) {
    start_run({url}, known, true);
    std::optional<Record> record =
        as_extractor_failure([&] { return pending_->first_record(); }, [&] { stop_pending(); });
    if (!record) {
      finished_ = finish_pending();
      done_url_ = url;
      return known != nullptr ? *known : remember(url, query(url));
    }
    if (known != nullptr) return *record;
    if (is_playlist_entry(*record)) {
      stop_pending();
      return remember(url, query(url));
    }
    return remember(url, std::move(*record));
  }

  Record query(const std::string& url) {
    YtDlpRun run(query_arguments(program_, mapped_, url), folder_);
    std::string printed = run.read_all();
    run.finish();
    if (trim_space(printed).empty()) throw ExtractorError("extractor printed no metadata record");
    return parse_printed_record(printed);
  }

  Record remember(const std::string& url, Record record) {
    shared_->records.emplace(url, record);
    return record;
  }

  void start_run(const std::vector<std::string>& urls, const Record* from, bool print_records) {
    finished_.clear();
    probes_.drop();
    pending_ = std::make_unique<DownloadRun>(output_, files_, program_, folder_, mapped_, hooks_,
                                             urls, from, print_records);
    pending_->probe_finished_files(probes_);
  }

  // A failed run's started probes go with it: the failure is the run's.
  std::vector<DownloadedFile> finish_pending() {
    std::unique_ptr<DownloadRun> run = std::move(pending_);
    try {
      return as_extractor_failure([&] { return run->finish(); }, [&] { run->stop(); });
    } catch (...) {
      probes_.drop();
      throw;
    }
  }

  void stop_pending() noexcept {
    if (!pending_) return;
    pending_->stop();
    pending_.reset();
  }

  Output& output_;
  platform::FileSystem& files_;
  std::string program_;
  std::string folder_;
  MappedOptions mapped_;
  StartedProbes probes_;  // of the files the runs finished
  ExtractorUse use_;
  std::vector<ProgressHook> hooks_;
  std::shared_ptr<YtDlpShared> shared_;
  std::unique_ptr<DownloadRun> pending_;  // a download started by extract_info, or under way
  std::vector<DownloadedFile> finished_;  // of a run that extract_info read to its end
  std::optional<std::string> done_url_;   // downloaded in full by extract_info's run
};

}  // namespace

std::string find_yt_dlp(const platform::FileSystem& files) { return find_program(files, "yt-dlp"); }

YtDlpExtractorFactory::YtDlpExtractorFactory(Output& output, platform::FileSystem& files,
                                             std::string program)
    : output_(output),
      files_(files),
      program_(program.empty() ? program : files.absolute_path(program)),
      shared_(std::make_shared<YtDlpShared>()) {}

YtDlpExtractorFactory::~YtDlpExtractorFactory() = default;

std::unique_ptr<Extractor> YtDlpExtractorFactory::open(const OptionSet& options, ExtractorUse use) {
  if (program_.empty()) throw ExtractorError(kNotFound);
  MappedOptions mapped;
  try {
    mapped = map_options(options, files_);
  } catch (const ExtractorError&) {
    throw;
  } catch (const std::runtime_error& error) {  // the working folder could not be read
    throw ExtractorError(error.what());
  }
  return std::make_unique<YtDlpExtractor>(output_, files_, program_, std::move(mapped), use,
                                          options.progress_hooks, shared_);
}

std::unique_ptr<DownloadSession> YtDlpExtractorFactory::start_download_session(
    const std::string& url, const OptionSet& options) {
  if (program_.empty() || !options.values.is_object()) return nullptr;
  auto format = options.values.find("format");
  if (format == options.values.end() || !format->is_string()) return nullptr;
  MappedOptions mapped;
  try {
    mapped = map_options(options, files_);
  } catch (const std::exception&) {
    return nullptr;  // the download's own open names the failure
  }
  std::optional<std::string> folder = template_folder(mapped, files_.path_style());
  if (!folder) return nullptr;
  auto session = std::make_unique<YtDlpDownloadSession>(output_, files_, url, std::move(mapped),
                                                        options.progress_hooks, *folder);
  if (!session->start(program_, folder_of(files_.path_style(), program_))) return nullptr;
  // A download that falls back runs from the record, as after a query.
  shared_->records.emplace(url, session->first_record());
  return session;
}

}  // namespace mirelune
