// The one-run download as the yt-dlp extractor runs it: a download session
// (ExtractorFactory::start_download_session) started as `yt-dlp -j --no-simulate`, whose
// first record answers the query of its address, so that one run of the program serves
// the query and the download. An abandoned session ends its run and removes nothing: what
// it wrote in the working folder is the downloader's to remove, by its one rule.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/download_run.h"
#include "extractor/extractor.h"
#include "extractor/media_probe.h"
#include "extractor/yt_dlp_options.h"
#include "platform/file_system.h"

namespace mirelune {

class YtDlpDownloadSession : public DownloadSession {
 public:
  /// A session of the download of `url` by options mapped as `mapped`, with `hooks`,
  /// whose output template writes into `folder`. Starts nothing.
  YtDlpDownloadSession(Output& output, platform::FileSystem& files, std::string url,
                       MappedOptions mapped, std::vector<ProgressHook> hooks, std::string folder);
  ~YtDlpDownloadSession() override { abandon(); }

  /// Starts the run in `run_folder` with `program`, its lines held, and reads it to its
  /// first record. Returns false, with the run ended, when the run ends without a record,
  /// or when its first record is a playlist entry's. Throws the run's failure as
  /// ExtractorError (without unfinished files) after ending it the same way.
  bool start(const std::string& program, const std::string& run_folder);

  const Record& first_record() const override { return record_; }
  std::vector<DownloadedFile> continue_download() override;
  std::optional<MediaProbe> probe_media(const std::string& path) override;
  void abandon() noexcept override;

 private:
  Output& output_;
  platform::FileSystem& files_;
  std::string url_;
  MappedOptions mapped_;
  std::vector<ProgressHook> hooks_;
  std::string folder_;    // that the output template writes into
  StartedProbes probes_;  // of the files the run finished
  std::unique_ptr<DownloadRun> run_;
  Record record_;  // the first the run printed
};

}  // namespace mirelune
