// The title step of a download run on the real yt-dlp, Debian 12's and the current one
// (MIRELUNE_YT_DLP, a yt-dlp program): where file names are Windows', a title that would
// make a device's name gets its mark, and no other title changes.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record.h"
#include "extractor/yt_dlp_arguments.h"
#include "platform/process.h"

namespace mirelune {
namespace {

// The file name that `yt_dlp` makes of `title` with the title step of a download run.
std::string file_name(const std::string& yt_dlp, const std::string& title, bool device_names) {
  MappedOptions mapped;
  mapped.device_names = device_names;
  std::vector<std::string> run =
      download_arguments("yt-dlp", mapped, RunMarks::random(), {}, true, false);
  platform::ProcessSetup setup;
  setup.arguments = {yt_dlp,
                     "--ignore-config",
                     "--simulate",
                     "--print",
                     "filename",
                     "-o",
                     "%(mirelune_fit,mirelune_file_title,title)s.%(ext)s"};
  for (size_t i = 0; i + 1 < run.size(); ++i)
    if (run[i] == "--parse-metadata")
      setup.arguments.insert(setup.arguments.end(), {run[i], run[i + 1]});
  setup.arguments.insert(setup.arguments.end(), {"--load-info-json", "-"});
  setup.input = Record({{"id", "x"},
                        {"title", title},
                        {"extractor", "generic"},
                        {"extractor_key", "Generic"},
                        {"url", "http://127.0.0.1/v.mp4"},
                        {"ext", "mp4"}})
                    .dump();
  platform::Process child(setup);
  std::string printed = child.read_all_stdout();
  EXPECT_EQ(0, child.wait().code) << title;
  while (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return printed;
}

void check(const std::string& yt_dlp) {
  static const struct {
    const char* title;
    const char* on_windows;
  } cases[] = {
      {"CON", "CON_.mp4"},
      {"nul", "nul_.mp4"},
      {"Aux .live", "Aux_ .live.mp4"},
      {"COM1.tar.gz", "COM1_.tar.gz.mp4"},
      {"lpt¹", "lpt¹_.mp4"},
      {"PRN . x", "PRN_ . x.mp4"},
      {"Concert", "Concert.mp4"},
      {"NUL_", "NUL_.mp4"},
      {"COM10", "COM10.mp4"},
      {"x CON", "x CON.mp4"},
      {"Grüße 東京", "Grüße 東京.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.on_windows, file_name(yt_dlp, c.title, true)) << c.title;
  // Elsewhere these are names like any other.
  for (const char* title : {"CON", "Aux .live", "lpt¹"})
    EXPECT_EQ(std::string(title) + ".mp4", file_name(yt_dlp, title, false)) << title;
}

TEST(YtDlpTitleTest, DeviceNamesAreMarkedOnDebian12sYtDlp) {
  if (!std::filesystem::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no /usr/bin/yt-dlp";
  check("/usr/bin/yt-dlp");
}

TEST(YtDlpTitleTest, DeviceNamesAreMarkedOnTheCurrentYtDlp) {
  const char* named = std::getenv("MIRELUNE_YT_DLP");
  if (named == nullptr || *named == '\0')
    GTEST_SKIP() << "no current yt-dlp: MIRELUNE_YT_DLP is unset";
  if (!std::filesystem::is_regular_file(named))
    GTEST_SKIP() << "MIRELUNE_YT_DLP names no program: " << named;
  check(named);
}

}  // namespace
}  // namespace mirelune
