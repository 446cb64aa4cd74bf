// The clean-up on the real file system, where a link is what it is: never followed, never
// removed, and no failure of the clean-up.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/downloader_fixture.h"

namespace mirelune {
namespace {

using CleanupOnDiskTest = testing_support::DownloaderTest;

// Lists one level only, links included even when their target is missing. The sort is needed
// because directory_iterator gives entries in no specified order.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, so a deleted file fails the comparison just
// as a changed one does.
std::string content_of(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

TEST_F(CleanupOnDiskTest, ALinkInTheWorkingFolderStaysAndSoDoesWhatItNames) {
  const std::string work = testing_support::working_folder_of(files.path_style(), folder.path());
  folder.make_file("user.mp4", "the user's");
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
    out.lines.clear();
    factory.fallback.during_download = [&] {
      std::filesystem::create_symlink(
          dangling ? folder.path_of("gone") : folder.path_of("user.mp4"), work + "/T.mp4.part");
      // An ordinary file beside the link proves that the clean-up ran: it alone gets a removal
      // line below.
      std::ofstream(work + "/T.f1.mp4") << "x";
    };
    factory.fallback.download_error = "T";

    downloader.download_video("URL", "best", "mp4");

    EXPECT_EQ((std::vector<std::string>{"Downloading with quality: best, format: mp4",
                                        "Download error: T", "Removed partial file: T.f1.mp4",
                                        "Download failed: T"}),
              out.lines);
    // is_symlink looks at the link itself; exists would follow it and be false for the dangling
    // one.
    EXPECT_TRUE(std::filesystem::is_symlink(work + "/T.mp4.part"));
    EXPECT_EQ(std::vector<std::string>{"T.mp4.part"}, names_in(work));
    // Removes the link, not its target. Without this, create_symlink would throw in the second
    // round because the name is taken.
    std::filesystem::remove(work + "/T.mp4.part");
  }
  EXPECT_EQ("the user's", content_of(folder.path_of("user.mp4")));
}

}  // namespace
}  // namespace mirelune
