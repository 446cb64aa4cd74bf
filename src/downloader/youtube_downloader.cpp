#include "downloader/youtube_downloader.h"

#include "downloader/video_info.h"
#include "extractor/platform.h"

namespace mirelune {

std::optional<std::string> _get_ffmpeg_path() {
  try {
    std::string path =
        platform::join_path(platform::executable_folder(), platform::executable_name("ffmpeg"));
    if (platform::is_regular_file(path)) return path;
  } catch (...) {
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
    Record metadata = with_extractor(extractors_, query,
                                     [&](Extractor& extractor) { return extractor.extract_info(url); });
    return summarize_video_info(metadata);
  } catch (const std::exception& failure) {
    Record error = Record::object();
    error["error"] = failure.what();
    return error;
  }
}

}  // namespace mirelune
