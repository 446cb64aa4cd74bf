// The one-run download of the yt-dlp extractor: its start, its take-up and its end.
#include "extractor/one_run_download.h"

#include <exception>
#include <utility>

#include "extractor/download_files.h"
#include "extractor/yt_dlp_record.h"
#include "extractor/yt_dlp_run.h"

namespace mirelune {
namespace {

class OneRunHold : public OneRunDownload {
 public:
  OneRunHold(const std::shared_ptr<OneRunSlot>& slot, unsigned announcement)
      : slot_(slot), announcement_(announcement) {}
  ~OneRunHold() override {
    std::shared_ptr<OneRunSlot> slot = slot_.lock();
    if (slot && slot->one_run && slot->announcements == announcement_) slot->end();
  }

 private:
  std::weak_ptr<OneRunSlot> slot_;
  unsigned announcement_;  // which of the slot's announcements this is
};

}  // namespace

void remove_one_run_leftovers(platform::FileSystem& files, const std::string& folder,
                              const std::set<std::string>& before, const Record& record) noexcept {
  try {
    DownloadFiles own(before, files.path_style());
    own.note_record(record);
    for (const std::string& entry : files.list_folder(folder)) {
      DownloadFileKind kind = own.kind_of(entry);
      if (kind != DownloadFileKind::partial && kind != DownloadFileKind::working) continue;
      std::string path = join_path(files.path_style(), folder, entry);
      if (files.is_regular_file(path)) files.remove_file(path);
    }
  } catch (const std::exception&) {
    // What cannot be removed stays, as a download's leftover would.
  }
}

YtDlpOneRun::YtDlpOneRun(platform::FileSystem& files, std::string url, const OptionSet& options,
                         MappedOptions mapped, std::string folder)
    : files_(files),
      url_(std::move(url)),
      values_(options.values),
      hooks_(options.progress_hooks.size()),
      mapped_(std::move(mapped)),
      folder_(std::move(folder)) {
  values_.erase("format");
}

bool YtDlpOneRun::is_opened_by(const OptionSet& options) const {
  if (!options.values.is_object() || options.progress_hooks.size() != hooks_) return false;
  auto format = options.values.find("format");
  std::optional<std::string> selected = selected_format(record_);
  if (format == options.values.end() || !format->is_string() || !selected ||
      format->get<std::string>() != *selected)
    return false;
  Record values = options.values;
  values.erase("format");
  return values == values_;
}

std::optional<Record> YtDlpOneRun::start(Output& output, const std::string& program,
                                         const std::string& run_folder) {
  try {
    std::vector<std::string> names = files_.list_folder(folder_);
    before_ = std::set<std::string>(names.begin(), names.end());
  } catch (const std::exception&) {
    return std::nullopt;  // nothing to tell its files by
  }
  run_ = std::make_unique<DownloadRun>(output, files_, program, run_folder, mapped_,
                                       std::vector<ProgressHook>{}, std::vector<std::string>{url_},
                                       nullptr, true, true);
  std::optional<Record> record;
  try {
    record = run_->first_record();
    if (!record) run_->finish();
  } catch (const ExtractorError& error) {
    end();
    throw ExtractorError(error.what());  // the query's failure, with nothing left over
  }
  if (!record || is_playlist_entry(*record)) {
    if (record) record_ = std::move(*record);
    end();
    return std::nullopt;
  }
  record_ = *record;
  return record;
}

std::unique_ptr<DownloadRun> YtDlpOneRun::take_up(std::vector<ProgressHook> hooks) {
  std::unique_ptr<DownloadRun> run = std::move(run_);
  run->take_up(std::move(hooks));
  return run;
}

void YtDlpOneRun::end() noexcept {
  if (!run_) return;
  run_->stop();
  run_.reset();
  remove_one_run_leftovers(files_, folder_, before_, record_);
}

void OneRunSlot::end() noexcept {
  if (!one_run) return;
  one_run->end();
  one_run.reset();
}

std::unique_ptr<OneRunDownload> hold_one_run(const std::shared_ptr<OneRunSlot>& slot) {
  return std::make_unique<OneRunHold>(slot, slot->announcements);
}

}  // namespace mirelune
