#include "support/fake_extractor.h"

namespace mirelune::testing_support {
namespace {

class FakeExtractor : public Extractor {
 public:
  FakeExtractor(FakeExtractorFactory& factory, FakeExtractorFactory::Script script,
                OptionSet options)
      : factory_(factory), script_(std::move(script)), options_(std::move(options)) {}

  Record extract_info(const std::string& url) override {
    factory_.calls.push_back("extract_info " + url);
    if (script_.info_error) throw ExtractorError(*script_.info_error);
    return script_.info;
  }

  std::vector<DownloadedFile> download(const std::vector<std::string>& urls) override {
    std::string call = "download";
    for (const std::string& url : urls) call += " " + url;
    factory_.calls.push_back(call);
    for (const Record& report : script_.progress)
      for (const ProgressHook& hook : options_.progress_hooks) hook(report);
    if (script_.during_download) script_.during_download();
    if (script_.download_error)
      throw ExtractorError(*script_.download_error, script_.unfinished_files);
    return script_.files;
  }

  std::optional<MediaProbe> probe_media(const std::string& path) override {
    factory_.calls.push_back("probe_media " + path);
    if (script_.no_probe) return std::nullopt;
    auto probed = script_.probes.find(path);
    if (probed != script_.probes.end()) return probed->second;
    auto found = script_.durations.find(path);
    if (found == script_.durations.end()) return MediaProbe{1, std::nullopt, true};
    if (auto* text = std::get_if<std::string>(&found->second)) throw ExtractorError(*text);
    return MediaProbe{1, std::get<double>(found->second), true};
  }

  void close() override {
    factory_.calls.push_back("close");
    if (script_.close_error) throw ExtractorError(*script_.close_error);
  }

 private:
  FakeExtractorFactory& factory_;
  FakeExtractorFactory::Script script_;
  OptionSet options_;
};

}  // namespace

std::unique_ptr<Extractor> FakeExtractorFactory::open(const OptionSet& options, ExtractorUse use) {
  Script script = fallback;
  if (!scripts.empty()) {
    script = std::move(scripts.front());
    scripts.pop_front();
  }
  opened.push_back(options);
  uses.push_back(use);
  calls.push_back("open");
  if (script.open_error) throw ExtractorError(*script.open_error);
  return std::make_unique<FakeExtractor>(*this, std::move(script), options);
}

std::unique_ptr<OneRunDownload> FakeExtractorFactory::announce_one_run(const std::string& url,
                                                                       const OptionSet& options) {
  one_runs.emplace_back(url, options);
  return nullptr;
}

}  // namespace mirelune::testing_support
