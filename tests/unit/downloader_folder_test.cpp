// The downloader's state: its base option set, the creation of the download folder, and
// the lookup of FFmpeg beside the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/downloader_fixture.h"
#include "support/failure.h"

namespace mirelune {
namespace {

using testing_support::answering;
using testing_support::DownloaderTest;
using testing_support::entry;
using testing_support::failure_of;
using testing_support::keys_of;
using testing_support::metadata_with;
using testing_support::TempFolder;

class FolderTest : public DownloaderTest {};

TEST_F(FolderTest, BaseOptionSetAndDefaultFolder) {
  YouTubeDownloader fresh(factory, out);
  EXPECT_EQ(
      R"({"outtmpl":"%(title)s.%(ext)s","format":"bestvideo+bestaudio/best","noplaylist":false})",
      fresh.ydl_opts().dump());
  EXPECT_EQ(platform::join_path(platform::home_folder(), "Downloads"), fresh.download_path());
}

TEST_F(FolderTest, FolderTreeCreation) {
  folder.make_folder("existing");
  folder.make_file("existing/video.mp4", "kept");
  downloader.set_download_path(folder.path_of("existing"));
  std::ifstream kept(folder.path_of("existing/video.mp4"));
  EXPECT_EQ("kept", std::string(std::istreambuf_iterator<char>(kept), {}));

  std::string deep = folder.path_of("a/b/c");
  downloader.set_download_path(deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(deep, downloader.download_path());

  std::filesystem::remove_all(folder.path_of("a"));
  downloader.ensure_download_path();
  EXPECT_TRUE(std::filesystem::is_directory(deep));
}

TEST_F(FolderTest, RelativeFolderIsCreatedBelowTheWorkingFolderAndKeptRelative) {
  struct WorkingFolder {
    std::filesystem::path before = std::filesystem::current_path();
    ~WorkingFolder() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(folder.path());
  downloader.set_download_path("rel/sub");
  EXPECT_TRUE(std::filesystem::is_directory(folder.path_of("rel/sub")));
  EXPECT_EQ("rel/sub", downloader.download_path());
}

TEST_F(FolderTest, FileInTheWayFailsAfterTheTextIsStored) {
  folder.make_file("file");
  std::string path = folder.path_of("file");
  EXPECT_EQ("cannot create folder " + path + ": Not a directory",
            failure_of<std::runtime_error>([&] { downloader.set_download_path(path); }));
  EXPECT_EQ(path, downloader.download_path());
  EXPECT_THROW(downloader.ensure_download_path(), std::runtime_error);
}

// Creates and removes the FFmpeg name beside this test binary (a build folder); nothing
// else asserts on it. A file of that name that was there before is left alone.
TEST_F(FolderTest, FfmpegBesideTheExecutableIsFoundAndSetInEveryPlan) {
  std::string beside =
      platform::join_path(platform::executable_folder(), platform::executable_name("ffmpeg"));
  if (std::filesystem::exists(std::filesystem::symlink_status(beside)))
    GTEST_SKIP() << beside << " exists already";
  struct Remover {
    std::string path;
    ~Remover() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remover{beside};

  EXPECT_EQ(std::nullopt, _get_ffmpeg_path());
  OptionSet mp3;
  downloader.plan_download("URL", "best", "mp3", mp3);
  EXPECT_FALSE(mp3.values.contains("ffmpeg_location"));

  std::filesystem::create_directory(beside);
  EXPECT_EQ(std::nullopt, _get_ffmpeg_path());
  std::filesystem::remove(beside);

  std::ofstream(beside, std::ios::binary).close();
  EXPECT_EQ(beside, _get_ffmpeg_path());
  std::filesystem::remove(beside);

  // A link to the real program keeps any other run of this build folder working meanwhile.
  std::string real = platform::find_on_search_path(platform::executable_name("ffmpeg"));
  if (real.empty()) {
    std::ofstream(beside, std::ios::binary).close();
  } else {
    std::filesystem::create_symlink(real, beside);
  }
  EXPECT_EQ(beside, _get_ffmpeg_path());

  struct {
    const char* quality;
    const char* output_format;
  } plans[] = {{"best", "mp3"}, {"best", "webm"}, {"worst", "avi"}, {"720", "mp4"}};
  for (const auto& row : plans) {
    SCOPED_TRACE(std::string(row.quality) + ", " + row.output_format);
    factory.scripts.push_back(
        answering(metadata_with({entry({{"format_id", "1"}, {"height", 720}})})));
    OptionSet options;
    downloader.plan_download("URL", row.quality, row.output_format, options);
    EXPECT_EQ(beside, options.values["ffmpeg_location"]);
  }

  factory.opened.clear();
  downloader.download_video("URL", "best", "mp4");
  ASSERT_EQ(1u, factory.opened.size());
  EXPECT_EQ((std::vector<std::string>{"outtmpl", "format", "noplaylist", "retries",
                                      "fragment_retries", "ignoreerrors", "postprocessors",
                                      "ffmpeg_location", "progress_hooks"}),
            keys_of(factory.opened[0].values));

  std::filesystem::remove(beside);
  EXPECT_EQ(std::nullopt, _get_ffmpeg_path());
}

}  // namespace
}  // namespace mirelune
