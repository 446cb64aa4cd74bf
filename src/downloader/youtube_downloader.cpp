#include "downloader/youtube_downloader.h"

#include <stdexcept>

#include "downloader/printed_form.h"
#include "downloader/progress_hook.h"
#include "downloader/video_info.h"
#include "platform/platform.h"

namespace mirelune {
namespace {

bool is_partial_name(const std::string& name) {
  static const std::string kEnding = ".part";
  return name.size() >= kEnding.size() &&
         name.compare(name.size() - kEnding.size(), kEnding.size(), kEnding) == 0;
}

std::set<std::string> partial_names_in(const std::string& folder) {
  std::set<std::string> names;
  for (std::string& name : platform::list_folder(folder))
    if (is_partial_name(name)) names.insert(std::move(name));
  return names;
}

// The extractor reads "%" in the template as a field, "$NAME" as an environment variable,
// and a relative or "~" folder by its own rules: the folder goes in absolute, each "%"
// doubled, and each "$" as the default value of a field that no record has (variables are
// expanded before fields, and it has no escape for "$").
std::string output_template(const std::string& folder) {
  std::string escaped;
  for (char c : platform::absolute_path(folder)) {
    if (c == '$') {
      escaped += "%(mirelune_literal|$)s";
      continue;
    }
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return platform::join_path(escaped, "%(title)s.%(ext)s");
}

void list_video_formats(const Record& metadata, Output& out) {
  if (!metadata.is_object()) throw std::runtime_error("metadata record is not a keyed record");
  auto formats = metadata.find("formats");
  if (formats == metadata.end()) return;
  out.line("Available formats:");
  if (!formats->is_array())
    throw std::runtime_error(std::string("metadata record has \"formats\" ") +
                             (formats->is_null() ? "null" : "that is not a list"));
  for (const Record& entry : *formats) {
    if (!entry.is_object()) throw std::runtime_error("format entry is not a keyed record");
    if (is_none_codec(entry, "vcodec")) continue;
    out.line("  " + printed_entry(entry, "format_id") + ": " + printed_entry(entry, "height") +
             "p " + printed_entry(entry, "ext") + " " + printed_entry(entry, "vcodec"));
  }
}

}  // namespace

std::optional<std::string> _get_ffmpeg_path() {
  try {
    std::string path =
        platform::join_path(platform::executable_folder(), platform::executable_name("ffmpeg"));
    if (platform::is_regular_file(path)) return path;
  } catch (const std::exception&) {
    // Any problem counts as not found.
  }
  return std::nullopt;
}

YouTubeDownloader::YouTubeDownloader(ExtractorFactory& extractors, Output& out)
    : extractors_(extractors), out_(out) {
  ydl_opts_ = Record::object();
  ydl_opts_["outtmpl"] = "%(title)s.%(ext)s";
  ydl_opts_["format"] = "bestvideo+bestaudio/best";
  ydl_opts_["noplaylist"] = false;
  download_path_ = platform::join_path(platform::home_folder(), "Downloads");
}

void YouTubeDownloader::set_download_path(const std::string& path) {
  download_path_ = path;
  platform::create_folder_tree(download_path_);
}

void YouTubeDownloader::ensure_download_path() { platform::create_folder_tree(download_path_); }

Record YouTubeDownloader::get_video_info(const std::string& url) {
  try {
    OptionSet query;
    query.values["quiet"] = true;
    // The record is read only once the extractor is closed.
    Record metadata = with_extractor(
        extractors_, query, [&](Extractor& extractor) { return extractor.extract_info(url); });
    return summarize_video_info(metadata);
  } catch (const std::exception& failure) {
    Record error = Record::object();
    error["error"] = failure.what();
    return error;
  }
}

Record YouTubeDownloader::download_video(const std::string& url, const std::string& quality,
                                         const std::string& output_format) {
  partial_files_before_.reset();
  try {
    ensure_download_path();
    try {
      partial_files_before_ = partial_names_in(download_path_);
    } catch (const std::exception&) {
      // An unreadable folder can still be written to; the clean-up then removes nothing.
    }
    out_.line("Downloading with quality: " + quality + ", format: " + output_format);

    OptionSet options;
    options.values = ydl_opts_;
    options.values["outtmpl"] = output_template(download_path_);
    options.values["retries"] = 3;
    options.values["fragment_retries"] = 3;
    options.values["ignoreerrors"] = false;
    plan_download(url, quality, output_format, options);
    options.values["progress_hooks"] = Record::array({"progress_hook"});
    Output& out = out_;
    options.progress_hooks = {[&out](const Record& report) { progress_hook(report, out); }};

    with_extractor(extractors_, options, [&](Extractor& extractor) {
      try {
        list_video_formats(extractor.extract_info(url), out_);
        extractor.download({url});
        out_.line("Download completed successfully");
      } catch (const std::exception& failure) {
        out_.line(std::string("Download error: ") + failure.what());
        cleanup_partial_files();
        throw;
      }
    });
    Record result = Record::object();
    result["success"] = true;
    result["message"] = "Download completed successfully as " + output_format;
    return result;
  } catch (const std::exception& failure) {
    out_.line(std::string("Download failed: ") + failure.what());
    cleanup_partial_files();
    Record result = Record::object();
    result["success"] = false;
    result["error"] = failure.what();
    return result;
  }
}

void YouTubeDownloader::cleanup_partial_files() {
  try {
    for (const std::string& name : platform::list_folder(download_path_)) {
      if (!is_partial_name(name)) continue;
      // Partial files that were there before the download belong to someone else.
      if (!partial_files_before_ || partial_files_before_->count(name) > 0) continue;
      platform::remove_file(platform::join_path(download_path_, name));
      out_.line("Removed partial file: " + name);
    }
  } catch (const std::exception& failure) {
    out_.line(std::string("Error cleaning up partial files: ") + failure.what());
  }
}

}  // namespace mirelune
