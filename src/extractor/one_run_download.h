// The one-run download as the yt-dlp extractor runs it: a download session
// (ExtractorFactory::start_download_session) started as `yt-dlp -j --no-simulate`, whose
// first record answers the query of its address, so that one run of the program serves
// the query and the download. An abandoned session ends its run and removes the partial
// files and post-processing outputs it names exactly as its own.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/output.h"
#include "extractor/download_run.h"
#include "extractor/extractor.h"
#include "extractor/media_probe.h"
#include "extractor/yt_dlp_options.h"
#include "platform/file_system.h"

namespace mirelune {

/// Removes from `folder` what an ended one-run download left there: the names that
/// DownloadFiles, from the names of `record` and the listing `before`, counts as partial
/// files or post-processing outputs, when they are regular files. A complete file stays,
/// and so does every name it cannot tell as its own. The first failure to list or remove
/// ends it quietly. Never throws.
void remove_one_run_leftovers(platform::FileSystem& files, const std::string& folder,
                              const std::set<std::string>& before, const Record& record) noexcept;

class YtDlpDownloadSession : public DownloadSession {
 public:
  /// A session of the download of `url` by options mapped as `mapped`, with `hooks`,
  /// whose output template writes into `folder`. Starts nothing.
  YtDlpDownloadSession(Output& output, platform::FileSystem& files, std::string url,
                       MappedOptions mapped, std::vector<ProgressHook> hooks, std::string folder);
  ~YtDlpDownloadSession() override { abandon(); }

  /// Starts the run in `run_folder` with `program`, its lines held, and reads it to its
  /// first record. Returns false, with the run ended and its leftovers removed, when the
  /// folder cannot be listed (its files could not be told), when the run ends without a
  /// record, or when its first record is a playlist entry's. Throws the run's failure as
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
  std::string folder_;            // that the output template writes into
  std::set<std::string> before_;  // the folder's names when the run began
  StartedProbes probes_;          // of the files the run finished
  std::unique_ptr<DownloadRun> run_;
  Record record_;  // the first the run printed
};

}  // namespace mirelune
