// Path text in both styles: the file name, the folder (a root keeps its separator) and
// the join.
#include "core/path.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mirelune
