// The default download folder follows HOME and is made only when a download starts.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/capture_output.h"
#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using testing_support::CaptureOutput;
using testing_support::FakeExtractorFactory;
using testing_support::TempFolder;

TEST(DownloaderHomeTest, DefaultFolderIsMadeOnlyByADownload) {
  TempFolder home;
  const char* saved = std::getenv("HOME");
  // Copied before setenv, because the pointer from getenv may no longer hold the old value once
  // the variable is changed.
  std::string before = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  FakeExtractorFactory factory;
  CaptureOutput out;
  platform::RealFileSystem files;
  YouTubeDownloader downloader(factory, files, out);
  // HOME is put back right after construction, so the checks below also show that the path was
  // fixed in the constructor. An unset HOME is unset again, not left empty.
  if (saved)
    ::setenv("HOME", before.c_str(), 1);
  else
    ::unsetenv("HOME");

  EXPECT_EQ(home.path() + "/Downloads", downloader.download_path());
  EXPECT_TRUE(home.names().empty());
  downloader.get_video_info("URL");
  // Asking for information goes through the same downloader but must leave the home folder empty;
  // only the download below makes "Downloads".
  EXPECT_TRUE(home.names().empty());
  downloader.download_video("URL");
  EXPECT_EQ(std::vector<std::string>{"Downloads"}, home.names());
}

}  // namespace
}  // namespace mirelune
