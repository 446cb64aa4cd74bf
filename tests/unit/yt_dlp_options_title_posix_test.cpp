// The title step of a download run on the real yt-dlp, Debian 12's and the current one
// (MIRELUNE_YT_DLP, a yt-dlp program), with Windows' file names where they apply
// (--windows-filenames): a title that would make a device's name gets its mark, also when
// white space at its ends or the cut would bring the device back; no other title changes
// but for its cut and, on Windows, the white space at its ends; a title is cut in the
// units that the limits count, beside the format id in a deep folder.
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
// its output template in `folder`, for a file name limit of 255 (UTF-16 units on Windows),
// for a format whose id is `format_id`.
std::string file_name(const std::string& yt_dlp, const std::string& title, bool device_names,
                      const std::string& folder = "", const std::string& format_id = "0") {
  MappedOptions mapped;
  mapped.device_names = device_names;
  mapped.name_limit.in_utf16_units = device_names;
  mapped.common = {"-o", folder + "%(title)s.%(ext)s"};
  mapped.template_at = 1;
  mapped.folder = folder;
  std::vector<std::string> run =
      download_arguments("yt-dlp", mapped, RunMarks::random(), {}, true, false);
  platform::ProcessSetup setup;
  setup.arguments = {yt_dlp, "--ignore-config", "--simulate", "--print", "filename"};
  if (device_names) setup.arguments.push_back("--windows-filenames");
  for (size_t i = 0; i < run.size(); ++i) {
    size_t values = run[i] == "-o" || run[i] == "--parse-metadata" ? 1
                    : run[i] == "--replace-in-metadata"            ? 3
                                                                   : 0;
    for (size_t k = 0; k <= values && values > 0 && i + k < run.size(); ++k)
      setup.arguments.push_back(run[i + k]);
    i += values;
  }
  setup.arguments.insert(setup.arguments.end(), {"--load-info-json", "-"});
  setup.input = Record({{"id", "x"},
                        {"title", title},
                        {"extractor", "generic"},
                        {"extractor_key", "Generic"},
                        {"url", "http://127.0.0.1/v.mp4"},
                        {"format_id", format_id},
                        {"ext", "mp4"}})
                    .dump();
  platform::Process child(setup);
  std::string printed = child.read_all_stdout();
  EXPECT_EQ(0, child.wait().code) << title;
  while (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return printed.substr(folder.size());
}

// A folder of `units` UTF-16 units, as the template names it.
std::string folder_of_length(size_t units) { return "/" + std::string(units - 2, 'd') + "/"; }

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

void check(const std::string& yt_dlp) {
  // Beside the folder, a title has 156 UTF-16 units on Windows, one more kept for the mark.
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
      {"CON" + repeated(" ", 200) + "x", "CON_.mp4"},
      {"Aux." + repeated(" ", 200) + "x", "Aux_..mp4"},
      {"\u3000 Grüße \u3000", "Grüße.mp4"},
      // White space alone is no name.
      {"   ", "_.mp4"},
      {"\u3000\u3000", "_.mp4"},
      // Each character counts its UTF-16 units, two past U+FFFF.
      {repeated("a", 300), repeated("a", 156) + ".mp4"},
      {repeated("東", 300), repeated("東", 156) + ".mp4"},
      {repeated("\U0001F600", 100), repeated("\U0001F600", 78) + ".mp4"},
      {"a" + repeated("\U0001F600", 100), "a" + repeated("\U0001F600", 77) + ".mp4"},
      // A letter keeps its marks, or goes with them.
      {repeated("a", 155) + "e\u0301\u0301x", repeated("a", 155) + ".mp4"},
      {repeated("a", 154) + "e\u0301x", repeated("a", 154) + "e\u0301.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.on_windows, file_name(yt_dlp, c.title, true)) << c.title;

  // In a folder near Windows' path limit of 259 the title has what the path leaves beside
  // the folder, the format id, whatever its length, and the endings of a stream's
  // fragments (".f<id>.<ext>.part-Frag<n>.part", 29 with the id's room).
  static const struct {
    size_t folder;
    std::string format_id;
    std::string title;
    std::string kept;
  } deep[] = {
      // A download folder of 100, and the working folders in it (28).
      {128, "137+251", repeated("a", 300), repeated("a", 259 - 128 - 29 - 7 - 1)},
      {128, "18", repeated("東", 300), repeated("東", 259 - 128 - 29 - 2 - 1)},
      {128, "18", repeated("\U0001F600", 100), repeated("\U0001F600", 49)},
      {128, "18", "a" + repeated("\U0001F600", 100), "a" + repeated("\U0001F600", 49)},
      {128, std::string(40, 'x'), repeated("a", 300), repeated("a", 259 - 128 - 29 - 40 - 1)},
      {128, "18", "CON" + repeated(" ", 200) + "x", "CON_"},
      // The deepest folder that a 16-character id leaves one character and its mark.
      {259 - 29 - 18, std::string(16, 'x'), "CON", "C"},
      {259 - 29 - 18, std::string(16, 'x'), "abc", "a"},
  };
  for (const auto& c : deep) {
    EXPECT_EQ(c.kept + ".mp4",
              file_name(yt_dlp, c.title, true, folder_of_length(c.folder), c.format_id))
        << c.folder << " " << c.format_id << " " << c.title;
  }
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
