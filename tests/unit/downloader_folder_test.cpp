// The downloader's state: its base option set, the creation of the download folder, and
// the lookup of FFmpeg beside the executable, on a file system in memory.
#include <gtest/gtest.h>

#include "support/downloader_fixture.h"
#include "support/failure.h"

namespace mirelune {
namespace {

using testing_support::answering;
using testing_support::entry;
using testing_support::failure_of;
using testing_support::keys_of;
using testing_support::MemoryDownloaderTest;
using testing_support::metadata_with;

// Runs the downloader's folder handling and its FFmpeg lookup on the fixture's file system in
// memory. The first tests go from set_download_path through the folders it creates to the text
// that download_path gives back, also when the creation fails. The last one puts a program file
// beside the executable, takes it away again, and follows its path into planned options and on
// into the session that a download opens. The fixture's `files`, `folder`, `factory` and
// `downloader` keep their state within a test, so the order of the steps matters.
class FolderTest : public MemoryDownloaderTest {};

TEST_F(FolderTest, BaseOptionSetAndDefaultFolder) {
  YouTubeDownloader fresh(factory, files, out);
  EXPECT_EQ(
      R"({"outtmpl":"%(title)s.%(ext)s","format":"bestvideo+bestaudio/best","noplaylist":false})",
      fresh.ydl_opts().dump());
  EXPECT_EQ("/home/user/Downloads", fresh.download_path());
  // Construction only names the default folder. Nothing is created yet, not even its parent.
  EXPECT_FALSE(files.exists("/home/user"));
}

TEST_F(FolderTest, FolderTreeCreation) {
  folder.make_folder("existing");
  folder.make_file("existing/video.mp4", "kept");
  downloader.set_download_path(folder.path_of("existing"));
  EXPECT_EQ("kept", files.content_of(folder.path_of("existing/video.mp4")));

  // Forget what the setup created, so that `made` lists just the folders of the next call, parents
  // before children.
  files.made.clear();
  std::string deep = folder.path_of("a/b/c");
  downloader.set_download_path(deep);
  EXPECT_TRUE(files.is_folder(deep));
  EXPECT_EQ(deep, downloader.download_path());
  EXPECT_EQ((std::vector<std::string>{folder.path_of("a"), folder.path_of("a/b"), deep}),
            files.made);

  // The stored text outlives the folder: with `a` gone, ensure_download_path builds the tree again
  // from the path set before.
  files.erase(folder.path_of("a"));
  downloader.ensure_download_path();
  EXPECT_TRUE(files.is_folder(deep));
}

TEST_F(FolderTest, RelativeFolderIsCreatedBelowTheWorkingFolderAndKeptRelative) {
  files.current_folder = folder.path();
  downloader.set_download_path("rel/sub");
  EXPECT_TRUE(files.is_folder(folder.path_of("rel/sub")));
  EXPECT_EQ("rel/sub", downloader.download_path());
}

TEST_F(FolderTest, FileInTheWayFailsAfterTheTextIsStored) {
  folder.make_file("file");
  std::string path = folder.path_of("file");
  EXPECT_EQ("cannot create folder " + path + ": Not a directory",
            failure_of<std::runtime_error>([&] { downloader.set_download_path(path); }));
  // The text is stored before the folder is created, so a failed call leaves the new path in
  // place. The next ensure_download_path then meets the same file and throws as well.
  EXPECT_EQ(path, downloader.download_path());
  EXPECT_THROW(downloader.ensure_download_path(), std::runtime_error);
}

TEST_F(FolderTest, FfmpegBesideTheExecutableIsFoundAndSetInEveryPlan) {
  std::string beside =
      join_path(files.path_style(), files.executable_folder(), files.executable_name("ffmpeg"));

  EXPECT_EQ(std::nullopt, _get_ffmpeg_path(files));
  OptionSet mp3 = downloader.plan_download("URL", "best", "mp3", OptionSet()).options;
  EXPECT_FALSE(mp3.values.contains("ffmpeg_location"));

  // A folder with the program's name is not taken for the program.
  files.add_folder(beside);
  EXPECT_EQ(std::nullopt, _get_ffmpeg_path(files));
  files.erase(beside);

  files.add_file(beside);
  // The file is there now, but with no known executable folder there is no place to look, so the
  // answer stays empty.
  files.program_folder.reset();
  EXPECT_EQ(std::nullopt, _get_ffmpeg_path(files));
  files.program_folder = "/opt/mirelune";
  EXPECT_EQ(beside, _get_ffmpeg_path(files));

  struct {
    const char* quality;
    const char* output_format;
  } plans[] = {{"best", "mp3"}, {"best", "webm"}, {"worst", "avi"}, {"720", "mp4"}};
  for (const auto& row : plans) {
    SCOPED_TRACE(std::string(row.quality) + ", " + row.output_format);
    factory.scripts.push_back(
        answering(metadata_with({entry({{"format_id", "1"}, {"height", 720}})})));
    OptionSet options =
        downloader.plan_download("URL", row.quality, row.output_format, OptionSet()).options;
    EXPECT_EQ(Record(beside), options.values["ffmpeg_location"]);
  }

  // Start the count afresh, so that the one session expected below is the download's own.
  factory.sessions.clear();
  downloader.download_video("URL", "best", "mp4");
  ASSERT_EQ(1u, factory.sessions.size());
  // The comparison covers order too: the three base options come first, the download's additions
  // follow, and the progress hooks come last.
  EXPECT_EQ((std::vector<std::string>{"outtmpl", "format", "noplaylist", "retries",
                                      "fragment_retries", "ignoreerrors", "postprocessors",
                                      "ffmpeg_location", "progress_hooks"}),
            keys_of(factory.sessions[0].second.values));

  // The lookup asks the file system again on each call, so a program that has gone is not reported
  // from an earlier answer.
  files.erase(beside);
  EXPECT_EQ(std::nullopt, _get_ffmpeg_path(files));
}

}  // namespace
}  // namespace mirelune
