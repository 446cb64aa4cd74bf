// The yt-dlp download session: its start, its continuation and its abandonment.
#include "extractor/one_run_download.h"

#include <exception>
#include <utility>

#include "extractor/media_probe.h"
#include "extractor/yt_dlp_record.h"
#include "extractor/yt_dlp_run.h"

namespace mirelune {

// Holds one run of the program from its first record to its end. A successful start leaves the run
// in run_; continuing moves it out, and abandoning stops and clears it, so a null run_ means there
// is nothing left to continue or stop.
YtDlpDownloadSession::YtDlpDownloadSession(Output& output, platform::FileSystem& files,
                                           std::string url, MappedOptions mapped,
                                           std::vector<ProgressHook> hooks, std::string folder)
    : output_(output),
      files_(files),
      url_(std::move(url)),
      mapped_(std::move(mapped)),
      hooks_(std::move(hooks)),
      folder_(std::move(folder)),
      probes_(files_, mapped_.ffmpeg_location) {}

bool YtDlpDownloadSession::start(const std::string& program, const std::string& run_folder) {
  // No hooks are given to the run yet; continue_download hands them over through take_up.
  run_ = std::make_unique<DownloadRun>(output_, files_, program, run_folder, mapped_,
                                       std::vector<ProgressHook>{}, std::vector<std::string>{url_},
                                       nullptr, true, true);
  std::optional<Record> record;
  try {
    record = run_->first_record();
    // With no record, finishing lets the run's own failure throw into the catch below; a run that
    // ends well without one makes start return false.
    if (!record) run_->finish();
  } catch (const ExtractorError& error) {
    abandon();
    throw ExtractorError(error.what());  // the query's failure, with nothing left over
  }
  if (record) record_ = std::move(*record);
  if (!record || is_playlist_entry(record_)) {
    abandon();
    return false;
  }
  return true;
}

std::vector<DownloadedFile> YtDlpDownloadSession::continue_download() {
  if (!run_) throw ExtractorError("the download session was not started or has ended");
  // From here the run is the download's: its leftovers are the caller's to remove.
  std::unique_ptr<DownloadRun> run = std::move(run_);
  // The probes belong to the session, not to the local run, so their outcomes outlast it and
  // probe_media can take them once this call has returned.
  run->probe_finished_files(probes_);
  try {
    return as_extractor_failure(
        [&] {
          run->take_up(hooks_);
          return run->finish();
        },
        [&] { run->stop(); });
  } catch (...) {
    probes_.drop();  // the failure is the run's
    throw;
  }
}

std::optional<MediaProbe> YtDlpDownloadSession::probe_media(const std::string& path) {
  return probe_media_file(files_, mapped_.ffmpeg_location, path, &probes_);
}

void YtDlpDownloadSession::abandon() noexcept {
  if (!run_) return;
  run_->stop();
  run_.reset();
}

}  // namespace mirelune
