// Path text in both styles: the file name, the folder (a root keeps its separator) and
// the join.
#include "core/path.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace mirelune {
namespace {

TEST(PathTest, FileNameAndFolder) {
  static const struct {
    PathStyle style;
    const char* path;
    const char* file_name;
    const char* folder;
  } cases[] = {
      {PathStyle::posix, "/dl/T.mp4", "T.mp4", "/dl"},
      {PathStyle::posix, "/T.mp4", "T.mp4", "/"},
      {PathStyle::posix, "T.mp4", "T.mp4", ""},
      {PathStyle::posix, "/dl/", "", "/dl"},
      {PathStyle::posix, "a\\b", "a\\b", ""},
      {PathStyle::posix, "c:/T.mp4", "T.mp4", "c:"},  // no drive on POSIX
      {PathStyle::windows, "C:\\dl\\T.mp4", "T.mp4", "C:\\dl"},
      {PathStyle::windows, "C:\\T.mp4", "T.mp4", "C:\\"},
      {PathStyle::windows, "C:/dl/T.mp4", "T.mp4", "C:/dl"},
      {PathStyle::windows, "\\T.mp4", "T.mp4", "\\"},
      {PathStyle::windows, "T.mp4", "T.mp4", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.file_name, file_name_of(c.style, c.path)) << c.path;
    EXPECT_EQ(c.folder, folder_of(c.style, c.path)) << c.path;
  }
}

TEST(PathTest, Join) {
  static const struct {
    PathStyle style;
    const char* folder;
    const char* joined;
  } cases[] = {
      {PathStyle::posix, "/dl", "/dl/T"},
      {PathStyle::posix, "/dl/", "/dl/T"},
      {PathStyle::posix, "", "T"},
      {PathStyle::posix, "C:\\", "C:\\/T"},
      {PathStyle::windows, "C:\\", "C:\\T"},
      {PathStyle::windows, "C:/dl/", "C:/dl/T"},
      {PathStyle::windows, "C:\\dl", "C:\\dl\\T"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.joined, join_path(c.style, c.folder, "T")) << c.folder;
}

TEST(PathTest, WindowsDeviceNames) {
  static const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"NUL", true},       {"nul", true},       {"Con", true},       {"PRN", true},
      {"aux", true},       {"COM1", true},      {"lpt9", true},      {"COM0", true},
      {"COM¹", true},      {"lpt³", true},      {"NUL.txt", true},   {"con.tar.gz", true},
      {"AUX ", true},      {"NUL .mp4", true},  {"CON.", true},      {"COM1:", true},
      {"NUL_", false},     {"NULL", false},     {" NUL", false},     {"COM", false},
      {"COM10", false},    {"COM⁴", false},     {"LPT", false},      {"CONIN", false},
      {"xNUL.txt", false}, {"NUL_.mp4", false}, {"", false},         {".NUL", false},
      {"CONIN$", true},    {"conout$", true},   {"CONIN$ .x", true}, {"Conout$.txt", true},
      {"CON$", false},     {"CONOUT", false},   {"CONIN$$", false},  {"CONERR$", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.device, is_windows_device_name(c.name)) << c.name;
}

// Windows drops the spaces and periods at the end of a path's last component and keeps
// them elsewhere, where they make a folder that its programs cannot open.
TEST(PathTest, WindowsFolderNamesEndingInSpacesOrPeriods) {
  static const struct {
    const char* name;
    bool ending_dropped;
    bool refused;
  } cases[] = {
      {"dl", false, false},      {"dl", true, false},    {"dl ", true, false},
      {"dl.", true, false},      {"dl. .", true, false}, {"dl ", false, true},
      {"dl.", false, true},      {"dl..", false, true},  {"a b", false, false},
      {" dl", false, false},     {".dl", false, false},  {".", false, false},
      {"..", false, false},      {".", true, false},     {"..", true, false},
      {"...", true, true},       {" ", true, true},      {". .", true, true},
      {".. ", true, true},       {"...", false, true},   {"", false, false},
      {"dl\u3000", false, true},  // kept by Windows, rewritten by yt-dlp (the test below)
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.refused, is_refused_windows_folder_name(c.name, c.ending_dropped))
        << '"' << c.name << "\" ending dropped: " << c.ending_dropped;
}

// yt-dlp rewrites each component of the path it writes to whose last character its "\s"
// (Python's str.isspace()) or "." matches, so that its files would go to another folder:
// such a name is refused wherever it stands. Windows drops only ASCII spaces and periods,
// and the character before them is then the last.
TEST(PathTest, WindowsFolderNamesEndingInWhiteSpaceThatYtDlpRewrites) {
  static const char32_t white_space[] = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
      0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
      0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Beside those, and no white space to Python: the zero-width and joining spaces, the
  // Mongolian vowel separator (white space in older Unicode), the byte-order mark.
  static const char32_t other[] = {0x08,   0x21,   0x84,   0xA1,   0x167F, 0x1681, 0x180E, 0x200B,
                                   0x200C, 0x200D, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF};
  auto name_ending_in = [](char32_t code, const char* after) {
    std::string name = "dl";
    utf8::append(name, code);
    return name + after;
  };
  for (char32_t code : white_space) {
    // The system drops the ASCII space itself, and keeps every other.
    const bool kept = code != ' ';
    EXPECT_TRUE(is_refused_windows_folder_name(name_ending_in(code, ""), false))
        << std::hex << "U+" << static_cast<unsigned>(code);
    EXPECT_EQ(kept, is_refused_windows_folder_name(name_ending_in(code, ""), true))
        << std::hex << "U+" << static_cast<unsigned>(code);
    EXPECT_EQ(kept, is_refused_windows_folder_name(name_ending_in(code, ". "), true))
        << std::hex << "U+" << static_cast<unsigned>(code);
    for (bool dropped : {false, true}) {
      EXPECT_FALSE(is_refused_windows_folder_name(name_ending_in(code, "x"), dropped))
          << std::hex << "U+" << static_cast<unsigned>(code) << " ending dropped: " << dropped;
    }
  }
  for (char32_t code : other) {
    for (bool dropped : {false, true}) {
      EXPECT_FALSE(is_refused_windows_folder_name(name_ending_in(code, ""), dropped))
          << std::hex << "U+" << static_cast<unsigned>(code) << " ending dropped: " << dropped;
    }
  }
  // A whole name of such white space, which Windows keeps.
  EXPECT_TRUE(is_refused_windows_folder_name("\u3000", true));
  EXPECT_TRUE(is_refused_windows_folder_name("\u00a0\u00a0", false));
}

// Windows compares names without letter case, by the upper case of each character.
TEST(PathTest, FileNameKeys) {
  static const struct {
    const char* a;
    const char* b;
    bool same_on_windows;
  } cases[] = {
      {"t.f1.mp4.part", "T.F1.MP4.PART", true},
      {"Grüße", "GRÜSSE", false},  // ß has no one-letter upper case
      {"grüße", "GRÜßE", true},
      {"ÿ Straße ǆ", "Ÿ STRAßE Ǆ", true},
      {"ελλάδα мир", "ΕΛΛΆΔΑ МИР", true},
      // The dotless i and the long s stay apart from ASCII.
      {"ı ſ", "I S", false},
      // Beyond U+FFFF nothing is folded.
      {"😀 𐐨", "😀 𐐀", false},
      {"a", "b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.same_on_windows,
              file_name_key(PathStyle::windows, c.a) == file_name_key(PathStyle::windows, c.b))
        << c.a;
    EXPECT_EQ(c.a == std::string(c.b),
              file_name_key(PathStyle::posix, c.a) == file_name_key(PathStyle::posix, c.b))
        << c.a;
  }
  EXPECT_EQ("\xff A", file_name_key(PathStyle::windows, "\xff a"));  // not UTF-8: kept
}

TEST(PathTest, PrependExtension) {
  static const struct {
    const char* name;
    const char* result;
  } cases[] = {
      {"T.mp4", "T.temp.mp4"}, {"noext", "noext.temp"}, {".hidden", ".hidden.temp"},
      {"a.b.c", "a.b.temp.c"}, {"..mp4", "..mp4.temp"}, {"x.", "x.temp."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, prepend_extension(c.name, "temp")) << c.name;
}

}  // namespace
}  // namespace mirelune
