// The yt-dlp extractor, its factory and the record cache they share.
#include "extractor/yt_dlp_extractor.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "extractor/download_run.h"
#include "extractor/download_session.h"
#include "extractor/media_probe.h"
#include "extractor/program_lookup.h"
#include "extractor/yt_dlp_arguments.h"
#include "extractor/yt_dlp_options.h"
#include "extractor/yt_dlp_run.h"

namespace mirelune {

// What a factory and the extractors it opens share: the records by URL.
struct YtDlpShared {
  std::map<std::string, Record> records;
};

namespace {

const char kNotFound[] =
    "extractor program yt-dlp not found beside the executable or on the search path";

// The kept record of `url` when it is one video's, not a playlist's: the program can
// download it again as it is. nullptr otherwise.
const Record* single_video_record(const YtDlpShared& shared, const std::string& url) {
  auto cached = shared.records.find(url);
  if (cached == shared.records.end()) return nullptr;
  const Record& record = cached->second;
  if (!record.is_object() || record.contains("entries")) return nullptr;
  auto type = record.find("_type");
  return type == record.end() || *type == "video" ? &record : nullptr;
}

class YtDlpExtractor : public Extractor {
 public:
  YtDlpExtractor(Output& output, platform::FileSystem& files, std::string program,
                 MappedOptions mapped, std::vector<ProgressHook> hooks,
                 std::shared_ptr<YtDlpShared> shared)
      : output_(output),
        files_(files),
        program_(std::move(program)),
        folder_(folder_of(files_.path_style(), program_)),
        mapped_(std::move(mapped)),
        probes_(files_, mapped_.ffmpeg_location),
        hooks_(std::move(hooks)),
        shared_(std::move(shared)) {}

  // A kept record, else a query's.
  Record extract_info(const std::string& url) override {
    auto cached = shared_->records.find(url);
    if (cached != shared_->records.end()) return cached->second;
    Record record = query(url);
    shared_->records.emplace(url, record);
    return record;
  }

  // A single URL whose record is kept runs from that record, not extracted again.
  std::vector<DownloadedFile> download(const std::vector<std::string>& urls) override {
    const Record* from = urls.size() == 1 ? single_video_record(*shared_, urls.front()) : nullptr;
    probes_.drop();
    DownloadRun run(output_, files_, program_, folder_, mapped_, hooks_, urls, from, false);
    run.probe_finished_files(probes_);
    try {
      return as_extractor_failure([&] { return run.finish(); }, [&] { run.stop(); });
    } catch (...) {
      probes_.drop();  // a failed run's started probes go with it: the failure is the run's
      throw;
    }
  }

  std::optional<MediaProbe> probe_media(const std::string& path) override {
    return probe_media_file(files_, mapped_.ffmpeg_location, path, &probes_);
  }

  void close() noexcept override { probes_.drop(); }

 private:
  Record query(const std::string& url) {
    YtDlpRun run(query_arguments(program_, mapped_, url), folder_);
    std::string printed = run.read_all();
    run.finish();
    if (trim_space(printed).empty()) throw ExtractorError("extractor printed no metadata record");
    return parse_printed_record(printed);
  }

  Output& output_;
  platform::FileSystem& files_;
  std::string program_;
  std::string folder_;
  MappedOptions mapped_;
  StartedProbes probes_;  // of the files the runs finished
  std::vector<ProgressHook> hooks_;
  std::shared_ptr<YtDlpShared> shared_;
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

std::unique_ptr<Extractor> YtDlpExtractorFactory::open(const OptionSet& options) {
  if (program_.empty()) throw ExtractorError(kNotFound);
  MappedOptions mapped;
  try {
    mapped = map_options(options, files_);
  } catch (const ExtractorError&) {
    throw;
  } catch (const std::runtime_error& error) {  // our current folder could not be read
    throw ExtractorError(error.what());
  }
  return std::make_unique<YtDlpExtractor>(output_, files_, program_, std::move(mapped),
                                          options.progress_hooks, shared_);
}

std::unique_ptr<DownloadSession> YtDlpExtractorFactory::start_download_session(
    const std::string& url, const OptionSet& options, SessionStart start) {
  if (program_.empty()) return nullptr;
  MappedOptions mapped;
  try {
    mapped = map_options(options, files_);
  } catch (const std::exception&) {
    return nullptr;  // the download's own open names the failure
  }
  const Record* from = single_video_record(*shared_, url);
  const bool expected = start == SessionStart::expected;
  auto run = std::make_unique<DownloadRun>(
      output_, files_, program_, folder_of(files_.path_style(), program_), mapped,
      expected ? std::vector<ProgressHook>{} : options.progress_hooks,
      std::vector<std::string>{url}, from, true, expected);
  std::optional<Record> record;
  try {
    record = run->first_record();
    if (!record) run->finish();
  } catch (const ExtractorError& error) {
    run->stop();
    throw ExtractorError(error.what());  // the query's failure, with nothing left over
  }
  if (!record) {
    run->stop();
    return nullptr;
  }
  // A playlist goes on in this run, through every entry; its entry's record is not the
  // URL's, so it is not kept for it.
  const bool playlist = is_playlist_entry(*record);
  // A download that falls back runs from the record, as after a query.
  if (!playlist) shared_->records.emplace(url, *record);
  return std::make_unique<YtDlpDownloadSession>(files_, mapped, std::move(run), std::move(*record),
                                                playlist, options.progress_hooks);
}

}  // namespace mirelune
