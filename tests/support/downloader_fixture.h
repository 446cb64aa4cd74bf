// Test support for the downloader: fixtures that own a scripted extractor, captured
// output and a downloader whose folder is a fresh temporary one (DownloaderTest) or a
// folder of a file system in memory (MemoryDownloaderTest).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/output.h"
#include "downloader/working_folder.h"
#include "downloader/youtube_downloader.h"
#include "platform/file_system.h"
#include "platform/native_files.h"
#include "support/capture_output.h"
#include "support/fake_extractor.h"
#include "support/memory_file_system.h"
#include "support/temp_folder.h"

namespace mirelune::testing_support {

/// A format entry from (key, value) pairs.
inline Record entry(std::initializer_list<std::pair<const char*, Record>> members) {
  Record result = Record::object();
  for (const auto& [key, value] : members) result[key] = value;
  return result;
}

inline Record metadata_with(std::vector<Record> formats) {
  Record metadata = Record::object();
  metadata["title"] = "Morning run";
  metadata["formats"] = Record::array();
  for (Record& format : formats) metadata["formats"].push_back(std::move(format));
  return metadata;
}

// The worked list: audio A1, video-only B1 1080 mp4, B2 720 webm, B3 720 mp4, C1 360 mp4
// with audio, audio A2.
inline std::vector<Record> worked_formats() {
  return {
      entry({{"format_id", "A1"}, {"ext", "m4a"}, {"vcodec", "none"}, {"acodec", "aac"}}),
      entry({{"format_id", "B1"},
             {"ext", "mp4"},
             {"vcodec", "h264"},
             {"acodec", "none"},
             {"height", 1080}}),
      entry({{"format_id", "B2"},
             {"ext", "webm"},
             {"vcodec", "vp9"},
             {"acodec", "none"},
             {"height", 720}}),
      entry({{"format_id", "B3"},
             {"ext", "mp4"},
             {"vcodec", "h264"},
             {"acodec", "none"},
             {"height", 720}}),
      entry({{"format_id", "C1"},
             {"ext", "mp4"},
             {"vcodec", "h264"},
             {"acodec", "aac"},
             {"height", 360}}),
      entry({{"format_id", "A2"}, {"ext", "webm"}, {"vcodec", "none"}, {"acodec", "opus"}}),
  };
}

/// A script whose metadata query answers `info`.
inline FakeExtractorFactory::Script answering(Record info) {
  FakeExtractorFactory::Script script;
  script.info = std::move(info);
  return script;
}

inline FakeExtractorFactory::Script failing_open(const std::string& text) {
  FakeExtractorFactory::Script script;
  script.open_error = text;
  return script;
}

inline FakeExtractorFactory::Script failing_query(const std::string& text) {
  FakeExtractorFactory::Script script;
  script.info_error = text;
  return script;
}

/// `values` without "ffmpeg_location", which depends on what lies beside the test binary
/// (covered by the FFmpeg lookup test alone).
inline Record without_ffmpeg(Record values) {
  values.erase("ffmpeg_location");
  return values;
}

/// The failure text of listing `folder`, as `files` words it.
inline std::string listing_failure(const platform::FileSystem& files, const std::string& folder) {
  try {
    files.list_folder(folder);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "no failure";
}

/// The working folder of a download of `url` at `quality` and `output_format` in
/// `folder`: the address's folder and in it the choice's.
inline std::string working_folder_of(PathStyle style, const std::string& folder,
                                     const std::string& url = "URL",
                                     const std::string& quality = "best",
                                     const std::string& output_format = "mp4") {
  return join_path(style, join_path(style, folder, working_folder_name(url)),
                   choice_folder_name(quality, output_format));
}

/// The key names of a keyed record, in order.
inline std::vector<std::string> keys_of(const Record& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { downloader.set_download_path(folder.path()); }

  FakeExtractorFactory factory;
  CaptureOutput out;
  platform::RealFileSystem files;
  TempFolder folder;
  YouTubeDownloader downloader{factory, files, out};
};

/// The same over a file system in memory, the download folder "/downloads".
class MemoryDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { downloader.set_download_path(folder.path()); }

  FakeExtractorFactory factory;
  CaptureOutput out;
  MemoryFileSystem files;
  MemoryFolder folder{files, "/downloads"};
  YouTubeDownloader downloader{factory, files, out};
  /// The working folder of "URL" at "best" and "mp4", and a path in it.
  const std::string work_folder = working_folder_of(PathStyle::posix, "/downloads");
  std::string work_path(const std::string& name) const {
    return join_path(PathStyle::posix, work_folder, name);
  }
};

}  // namespace mirelune::testing_support
