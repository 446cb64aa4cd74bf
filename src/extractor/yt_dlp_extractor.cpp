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

// What a factory and the extractors it opens share: the records by address, and the
// one-run download.
struct YtDlpShared {
  std::map<std::string, Record> records;
  std::shared_ptr<OneRunSlot> one_run = std::make_shared<OneRunSlot>();

  // The one-run download, when it is of `url` and its query has not started it yet.
  YtDlpOneRun* unstarted_one_run_of(const std::string& url) const {
    YtDlpOneRun* found = one_run->one_run.get();
    return found != nullptr && found->url() == url && !found->started() ? found : nullptr;
  }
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
  // `one_run`, when given, is the one-run download that this extractor takes up.
  YtDlpExtractor(Output& output, platform::FileSystem& files, std::string program,
                 MappedOptions mapped, ExtractorUse use, std::vector<ProgressHook> hooks,
                 std::shared_ptr<YtDlpShared> shared, std::unique_ptr<YtDlpOneRun> one_run)
      : output_(output),
        files_(files),
        program_(std::move(program)),
        folder_(folder_of(files_.path_style(), program_)),
        mapped_(std::move(mapped)),
        use_(use),
        hooks_(std::move(hooks)),
        shared_(std::move(shared)) {
    if (one_run) {
      pending_ = one_run->take_up(hooks_);
      one_run_record_ = std::move(one_run->record());
    }
  }

  // One of four answers: the record of the one-run download taken up; the record that
  // starts this extractor's download; a kept record; or a query's, which may start the
  // one-run download of the address.
  Record extract_info(const std::string& url) override {
    if (std::optional<Record> record = take_one_run_record(url)) return std::move(*record);
    auto cached = shared_->records.find(url);
    const Record* known = cached == shared_->records.end() ? nullptr : &cached->second;
    // A download extractor starts its download with the query: the program prints the
    // record before it begins the transfer, and download() takes up the rest. A kept
    // record of a playlist is answered as it is.
    bool starts_download = use_ == ExtractorUse::download && !pending_;
    if (starts_download && (known == nullptr || is_single_video(*known)))
      return start_download(url, known);
    if (known != nullptr) return *known;
    if (use_ == ExtractorUse::query) {
      if (YtDlpOneRun* one_run = shared_->unstarted_one_run_of(url))
        return remember(url, start_one_run(*one_run));
    }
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
    std::string probe = find_probe(files_, mapped_.ffmpeg_location);
    if (probe.empty()) return std::nullopt;
    return probe_media_with(probe, find_ffmpeg_program(files_, "ffmpeg", mapped_.ffmpeg_location),
                            path);
  }

  void close() override { stop_pending(); }

 private:
  // The record of the one-run download taken up, once, when `url` is its address.
  std::optional<Record> take_one_run_record(const std::string& url) {
    if (!one_run_record_ || !pending_ || url != pending_->url()) return std::nullopt;
    std::optional<Record> record = std::move(one_run_record_);
    one_run_record_.reset();
    return record;
  }

  // The download of `url` started with its query, from the kept record `known` when there
  // is one. A run that ends without a record has downloaded all there was (an empty
  // playlist, say); one whose first record is a playlist entry's is ended, since only a
  // query prints the playlist's own record.
  Record start_download(const std::string& url, const Record* known) {
    start_run({url}, known, true);
    std::optional<Record> record = pending_->first_record();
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

  // The record of the one-run download's address, from the one-run download started now;
  // when that prints no record of the address's own, it is ended and the address queried.
  Record start_one_run(YtDlpOneRun& one_run) {
    const std::string url = one_run.url();
    std::optional<Record> record;
    try {
      record = one_run.start(output_, program_, folder_);
    } catch (...) {
      shared_->one_run->end();
      throw;
    }
    if (record) return std::move(*record);
    shared_->one_run->end();
    return query(url);
  }

  Record remember(const std::string& url, Record record) {
    shared_->records.emplace(url, record);
    return record;
  }

  void start_run(const std::vector<std::string>& urls, const Record* from, bool print_records) {
    finished_.clear();
    pending_ = std::make_unique<DownloadRun>(output_, files_, program_, folder_, mapped_, hooks_,
                                             urls, from, print_records);
  }

  std::vector<DownloadedFile> finish_pending() {
    std::unique_ptr<DownloadRun> run = std::move(pending_);
    return run->finish();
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
  ExtractorUse use_;
  std::vector<ProgressHook> hooks_;
  std::shared_ptr<YtDlpShared> shared_;
  std::optional<Record> one_run_record_;  // of the one-run download taken up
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
  // A one-run download under way is decided on by this open: taken up or ended.
  std::unique_ptr<YtDlpOneRun> one_run;
  if (shared_->one_run->one_run && shared_->one_run->one_run->started())
    one_run = std::move(shared_->one_run->one_run);
  if (program_.empty()) throw ExtractorError(kNotFound);
  MappedOptions mapped;
  try {
    mapped = map_options(options, files_);
  } catch (const ExtractorError&) {
    if (one_run) one_run->end();
    throw;
  } catch (const std::runtime_error& error) {  // the working folder could not be read
    if (one_run) one_run->end();
    throw ExtractorError(error.what());
  }
  if (one_run && !(use == ExtractorUse::download && one_run->is_opened_by(options))) {
    one_run->end();
    one_run.reset();
  }
  return std::make_unique<YtDlpExtractor>(output_, files_, program_, std::move(mapped), use,
                                          options.progress_hooks, shared_, std::move(one_run));
}

std::unique_ptr<OneRunDownload> YtDlpExtractorFactory::announce_one_run(const std::string& url,
                                                                        const OptionSet& options) {
  OneRunSlot& slot = *shared_->one_run;
  slot.end();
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
  slot.one_run = std::make_unique<YtDlpOneRun>(files_, url, options, std::move(mapped), *folder);
  ++slot.announcements;
  return hold_one_run(shared_->one_run);
}

}  // namespace mirelune
