// The download session as the yt-dlp extractor runs it (ExtractorFactory::start_download_session):
// one `yt-dlp -j --no-simulate` run, whose first record answers the query of its URL, so that
// one run of the program serves the query and the download.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/download_run.h"
#include "extractor/extractor.h"
#include "extractor/media_probe.h"
#include "extractor/yt_dlp_options.h"
#include "platform/file_system.h"

namespace mirelune {

class YtDlpDownloadSession : public DownloadSession {
 public:
  /// The session of `run`, which has printed `first_record` (a playlist's first entry's
  /// when `playlist`), holding its lines when it was started for the expected choice, with
  /// `hooks` for its reports once it is continued.
  YtDlpDownloadSession(platform::FileSystem& files, const MappedOptions& mapped,
                       std::unique_ptr<DownloadRun> run, Record first_record, bool playlist,
                       std::vector<ProgressHook> hooks);

  std::vector<DownloadedFile> continue_download() override;
  std::optional<MediaProbe> probe_media(const std::string& path) override;
  void abandon() noexcept override;

 private:
  platform::FileSystem& files_;
  std::string ffmpeg_location_;
  std::vector<ProgressHook> hooks_;
  StartedProbes probes_;  // of the files the run finished
  std::unique_ptr<DownloadRun> run_;
};

}  // namespace mirelune
