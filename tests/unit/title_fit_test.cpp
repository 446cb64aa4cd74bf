// The room a title has on Windows, where a path stops at 259 characters: counted over the
// whole path (download folder, working folder, the longest endings yt-dlp adds), and a
// folder that leaves no room refused before anything runs.
#include "extractor/title_fit.h"

#include <gtest/gtest.h>

#include "extractor/output_template.h"
#include "extractor/yt_dlp_options.h"
#include "support/memory_file_system.h"

namespace mirelune {
namespace {

// The working folder as the downloader names it.
const std::string kWorking = "\\.mrl-0123456789ab\\";

// A folder of `length` UTF-16 units: C:\ and `part` (one or two units) repeated.
std::string folder_of_length(size_t length, const std::string& part, size_t part_units) {
  std::string folder = "C:\\";
  for (size_t units = 3; units + part_units <= length; units += part_units) folder += part;
  if ((length - 3) % part_units != 0) folder += "d";
  return folder;
}

// The endings yt-dlp puts after a title in a path, but for the format id: a fragment of
// one stream of a merge, ".f<id>.webm.part-Frag123456.part".
const size_t kEndingsButTheId = 29;

TEST(TitleRoomTest, EveryPathStaysWithinWindowsLimit) {
  const platform::FileNameLimit windows{255, true};
  struct {
    size_t folder;  // the download folder's length in UTF-16 units
    bool emoji;     // of two units each
    bool fits;
  } cases[] = {
      {100, false, true},  {100, true, true},   {160, false, true},  {160, true, true},
      {200, false, false}, {200, true, false},  {240, false, false}, {240, true, false},
      {193, false, true},  {194, false, false}, {193, true, true},   {194, true, false},
  };
  for (const auto& c : cases) {
    const std::string download =
        c.emoji ? folder_of_length(c.folder, "\U0001F600", 2) : folder_of_length(c.folder, "d", 1);
    const std::string folder = download + kWorking;
    const size_t folder_units = c.folder + kWorking.size();
    std::optional<TitleRoom> room = title_room(folder, windows, true);
    ASSERT_EQ(c.fits, room.has_value()) << c.folder << (c.emoji ? " emoji" : "");
    if (!room) continue;
    EXPECT_TRUE(room->in_utf16_units);
    EXPECT_EQ(157u, room->length);
    // All that the path leaves, for the format id and the title, in the units it counts.
    ASSERT_TRUE(room->path_length.has_value());
    EXPECT_EQ(kWindowsPathLimit, folder_units + *room->path_length + kEndingsButTheId)
        << c.folder << (c.emoji ? " emoji" : "");
    // A 16-character id leaves one character and its device mark.
    EXPECT_GE(*room->path_length, 16u + 2u);
  }
  // A download folder of 100 and its working folders leave an ASCII title 80 characters
  // and more beside an id of 16.
  const std::string hundred = folder_of_length(100, "d", 1) + "\\.mrl-0123456789ab\\01234567\\";
  EXPECT_GE(*title_room(hundred, windows, true)->path_length - 16 - 1, 80u);
}

TEST(TitleRoomTest, TheNameLimitAloneElsewhere) {
  const std::string deep = "/" + std::string(300, 'd') + "/";
  ASSERT_TRUE(title_room(deep, {}, false).has_value());
  EXPECT_EQ(157u, title_room(deep, {}, false)->length);
  EXPECT_FALSE(title_room(deep, {}, false)->path_length.has_value());
  // Shallow on Windows, the name's limit is the nearer one.
  EXPECT_EQ(157u, title_room("C:\\dl\\", {255, true}, true)->length);
  // A "\\?\" path is not held to the limit.
  const std::string long_path = "\\\\?\\C:\\" + std::string(300, 'd') + "\\";
  ASSERT_TRUE(title_room(long_path, {255, true}, true).has_value());
  EXPECT_EQ(157u, title_room(long_path, {255, true}, true)->length);
  EXPECT_FALSE(title_room(long_path, {255, true}, true)->path_length.has_value());
}

// A file system of Windows' style: absolute paths as given.
class WindowsNames : public testing_support::MemoryFileSystem {
 public:
  PathStyle path_style() const override { return PathStyle::windows; }
  std::string absolute_path(const std::string& path) const override { return path; }
  platform::FileNameLimit file_name_limit() const override { return {255, true}; }
};

TEST(TitleRoomTest, AFolderTooDeepIsRefusedWithItsReason) {
  WindowsNames files;
  const std::string folder = folder_of_length(200, "d", 1) + "\\.mrl-0123456789ab";
  OptionSet options;
  options.values["outtmpl"] = folder + "\\%(title)s.%(ext)s";
  try {
    map_options(options, files);
    FAIL() << "no failure";
  } catch (const ExtractorError& error) {
    EXPECT_EQ("the folder " + folder +
                  " is too deep for Windows: the paths of its files would pass 259 characters",
              std::string(error.what()));
  }
  // A "$" in the folder, as the template writes it, counts as one character.
  const std::string dollars = folder_of_length(200, "$", 1) + "\\.mrl-0123456789ab";
  options.values["outtmpl"] = template_literal(dollars + "\\") + "%(title)s.%(ext)s";
  EXPECT_THROW(map_options(options, files), ExtractorError);
  options.values["outtmpl"] = "C:\\dl\\.mrl-0123456789ab\\%(title)s.%(ext)s";
  EXPECT_NO_THROW(map_options(options, files));
}

}  // namespace
}  // namespace mirelune
