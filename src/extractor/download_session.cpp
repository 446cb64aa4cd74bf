// The yt-dlp download session: its continuation and its abandonment.
#include "extractor/download_session.h"

#include <utility>

#include "extractor/media_probe.h"
#include "extractor/yt_dlp_run.h"

namespace mirelune {

YtDlpDownloadSession::YtDlpDownloadSession(platform::FileSystem& files, const MappedOptions& mapped,
                                           std::unique_ptr<DownloadRun> run, Record first_record,
                                           bool playlist, std::vector<ProgressHook> hooks)
    : DownloadSession(std::move(first_record), playlist),
      files_(files),
      ffmpeg_location_(mapped.ffmpeg_location),
      hooks_(std::move(hooks)),
      probes_(files_, ffmpeg_location_),
      run_(std::move(run)) {}

std::vector<DownloadedFile> YtDlpDownloadSession::continue_download() {
  if (!run_) throw ExtractorError("the download session has ended");
  // From here the run is the download's: its leftovers are the caller's to remove.
  std::unique_ptr<DownloadRun> run = std::move(run_);
  run->probe_finished_files(probes_);
  try {
    return as_extractor_failure(
        [&] {
          run->release_lines(hooks_);
          return run->finish();
        },
        [&] { run->stop(); });
  } catch (...) {
    probes_.drop();  // the failure is the run's
    throw;
  }
}

std::optional<MediaProbe> YtDlpDownloadSession::probe_media(const std::string& path) {
  return probe_media_file(files_, ffmpeg_location_, path, &probes_);
}

void YtDlpDownloadSession::abandon() noexcept {
  if (!run_) return;
  run_->stop();
  run_.reset();
}

}  // namespace mirelune
