// The title step of a download run on the real yt-dlp, Debian 12's and the current one
// (MIRELUNE_YT_DLP, a yt-dlp program), with Windows' file names where they apply
// (--windows-filenames): a title that would make a device's name gets its mark, also when
// white space at its ends or the cut would bring the device back; no other title changes
// but for its cut and, on Windows, the white space at its ends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record.h"
#include "extractor/title_fit.h"
#include "extractor/yt_dlp_arguments.h"
#include "platform/process.h"
#include "support/real_yt_dlp.h"

namespace mirelune {
namespace {

// The file name that `yt_dlp` makes of `title` with the title step of a download run and
// its output template, for a file name limit of 255 (UTF-16 units on Windows).
std::string file_name(const std::string& yt_dlp, const std::string& title, bool device_names) {
  MappedOptions mapped;
  mapped.device_names = device_names;
  mapped.name_limit.in_utf16_units = device_names;
  std::vector<std::string> run =
      download_arguments("yt-dlp", mapped, RunMarks::random(), {}, true, false);
  platform::ProcessSetup setup;
  setup.arguments = {yt_dlp,
                     "--ignore-config",
                     "--simulate",
                     "--print",
                     "filename",
                     "-o",
                     fitted_template("%(title)s.%(ext)s", *mapped_title_room(mapped))};
  if (device_names) setup.arguments.push_back("--windows-filenames");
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

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

void check(const std::string& yt_dlp) {
  // A title has 78 characters on Windows (two units at most for one), one of them kept
  // for the mark.
  static const struct {
    std::string title;
    std::string on_windows;
  } cases[] = {
      {"CON", "CON_.mp4"},
      {"nul", "nul_.mp4"},
      {"Aux .live", "Aux_ .live.mp4"},
      {"COM1.tar.gz", "COM1_.tar.gz.mp4"},
      {"lpt¹", "lpt¹_.mp4"},
      {"PRN . x", "PRN_ . x.mp4"},
      {"CONIN$", "CONIN$_.mp4"},
      {"conout$ .x", "conout$_ .x.mp4"},
      {"CONIN$x", "CONIN$x.mp4"},
      {"Concert", "Concert.mp4"},
      {"NUL_", "NUL_.mp4"},
      {"COM10", "COM10.mp4"},
      {"x CON", "x CON.mp4"},
      {"Grüße 東京", "Grüße 東京.mp4"},
      {" CON", "CON_.mp4"},
      {"\u3000CON", "CON_.mp4"},
      {"CON\u3000", "CON_.mp4"},
      {"\t nul .x", "nul_ .x.mp4"},
      {"nul\u00a0.x", "nul\u00a0.x.mp4"},  // Windows takes only spaces for nothing
      {"CON" + repeated(" ", 80) + "x", "CON_.mp4"},
      {"Aux." + repeated(" ", 80) + "x", "Aux_..mp4"},
      {"\u3000 Grüße \u3000", "Grüße.mp4"},
      {repeated("a", 100), repeated("a", 77) + ".mp4"},
      {repeated("\U0001F600", 100), repeated("\U0001F600", 77) + ".mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.on_windows, file_name(yt_dlp, c.title, true)) << c.title;
  // Elsewhere these are names like any other.
  for (const char* title : {"CON", "Aux .live", "lpt¹", " CON"})
    EXPECT_EQ(std::string(title) + ".mp4", file_name(yt_dlp, title, false)) << title;
}

TEST(YtDlpTitleTest, DeviceNamesAreMarkedOnDebian12sYtDlp) {
  testing_support::on_debian12s_yt_dlp(check);
}

TEST(YtDlpTitleTest, DeviceNamesAreMarkedOnTheCurrentYtDlp) {
  testing_support::on_the_current_yt_dlp(check);
}

}  // namespace
}  // namespace mirelune
