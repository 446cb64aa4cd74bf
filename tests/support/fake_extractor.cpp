/*
 * Replays scripts in place of a real extractor. The factory takes one script for an open or a
 * session start, acts out its start failures, and gives the rest of it with the option set to the
 * object it returns. That object answers from its own copy but writes its calls to the factory's
 * list, so one list shows the order across extractors and sessions. It holds the factory by
 * reference, so the factory must outlive it. Extractors and sessions share the two helpers that
 * play a download and a probe.
 */
#include "support/fake_extractor.h"

namespace mirelune::testing_support {
namespace {

using Script = FakeExtractorFactory::Script;

// The scripted download: the reports to the hooks, then the outcome.
std::vector<DownloadedFile> scripted_download(const Script& script, const OptionSet& options) {
  // One report reaches all hooks before the next report starts. A hook that throws ends the
  // download here, before during_download and the scripted outcome.
  for (const Record& report : script.progress)
    for (const ProgressHook& hook : options.progress_hooks) hook(report);
  if (script.during_download) script.during_download();
  if (script.download_error) throw ExtractorError(*script.download_error);
  return script.files;
}

// The first match wins: no_probe, then probes, then durations. A path with 12.5 in durations gives
// one stream of 12.5, and one with a text there throws it.
std::optional<MediaProbe> scripted_probe(const Script& script, const std::string& path) {
  if (script.no_probe) return std::nullopt;
  auto probed = script.probes.find(path);
  if (probed != script.probes.end()) return probed->second;
  auto found = script.durations.find(path);
  if (found == script.durations.end()) return MediaProbe{1, std::nullopt, true, "", std::nullopt};
  if (auto* text = std::get_if<std::string>(&found->second)) throw ExtractorError(*text);
  return MediaProbe{1, std::get<double>(found->second), true, "", std::nullopt};
}

class FakeExtractor : public Extractor {
 public:
  FakeExtractor(FakeExtractorFactory& factory, FakeExtractorFactory::Script script,
                OptionSet options)
      : factory_(factory), script_(std::move(script)), options_(std::move(options)) {}

  Record extract_info(const std::string& url) override {
    // Logged before the scripted failure is thrown, so a failed call is in the list too.
    factory_.calls.push_back("extract_info " + url);
    if (script_.info_error) throw ExtractorError(*script_.info_error);
    return script_.info;
  }

  std::vector<DownloadedFile> download(const std::vector<std::string>& urls) override {
    std::string call = "download";
    for (const std::string& url : urls) call += " " + url;
    factory_.calls.push_back(call);
    return scripted_download(script_, options_);
  }

  std::optional<MediaProbe> probe_media(const std::string& path) override {
    factory_.calls.push_back("probe_media " + path);
    return scripted_probe(script_, path);
  }

  void close() noexcept override { factory_.calls.push_back("close"); }

 private:
  FakeExtractorFactory& factory_;
  FakeExtractorFactory::Script script_;
  OptionSet options_;
};

class FakeSession : public DownloadSession {
 public:
  // The base is initialised before the members, so it reads the script before script_ moves from
  // it.
  FakeSession(FakeExtractorFactory& factory, Script script, OptionSet options)
      : DownloadSession(script.info, script.playlist),
        factory_(factory),
        script_(std::move(script)),
        options_(std::move(options)) {}
  // The real session's run ends with it.
  ~FakeSession() override {
    if (!ended_) factory_.calls.push_back("end");
  }

  std::vector<DownloadedFile> continue_download() override {
    factory_.calls.push_back("continue_download");
    if (ended_) throw ExtractorError("session continued after its end");
    // Set before the download can throw, so a failed one still counts as continued: abandon then
    // does nothing and the destructor logs no "end".
    ended_ = true;
    for (const Record& report : script_.early_progress)
      for (const ProgressHook& hook : options_.progress_hooks) hook(report);
    return scripted_download(script_, options_);
  }

  std::optional<MediaProbe> probe_media(const std::string& path) override {
    factory_.calls.push_back("probe_media " + path);
    return scripted_probe(script_, path);
  }

  void abandon() noexcept override {
    if (ended_) return;
    ended_ = true;
    factory_.calls.push_back("abandon");
  }

 private:
  FakeExtractorFactory& factory_;
  Script script_;
  OptionSet options_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Extractor> FakeExtractorFactory::open(const OptionSet& options) {
  Script script = fallback;
  // A queued script is used up, even by an open that then fails, while fallback is copied and
  // serves again.
  if (!scripts.empty()) {
    script = std::move(scripts.front());
    scripts.pop_front();
  }
  opened.push_back(options);
  calls.push_back("open");
  if (script.open_error) throw ExtractorError(*script.open_error);
  return std::make_unique<FakeExtractor>(*this, std::move(script), options);
}

std::unique_ptr<DownloadSession> FakeExtractorFactory::start_download_session(
    const std::string& url, const OptionSet& options, SessionStart start) {
  starts.push_back(start);
  sessions.emplace_back(url, options);
  calls.push_back("start_download_session " + url);
  // Returns before a script is taken, so the next open still finds it at the front of the queue.
  if (no_sessions) return nullptr;
  Script script = fallback;
  if (session) {
    script = *session;
  } else if (!scripts.empty()) {
    script = std::move(scripts.front());
    scripts.pop_front();
  }
  // The real factory's run fails to start as an open does.
  if (script.open_error) throw ExtractorError(*script.open_error);
  if (script.during_start) script.during_start();
  if (start == SessionStart::chosen) {
    for (const Record& report : script.early_progress)
      for (const ProgressHook& hook : options.progress_hooks) hook(report);
    // Already handed out above; left in place, continue_download would report them a second time.
    script.early_progress.clear();
  }
  if (script.info_error) throw ExtractorError(*script.info_error);
  // Unlike no_sessions, this has used up a queued script.
  if (script.no_record) return nullptr;
  return std::make_unique<FakeSession>(*this, std::move(script), options);
}

}  // namespace mirelune::testing_support
