// The folder an output template writes into: plain text as template_literal() writes it
// reads back as it was; a field or a variable in the folder leaves it unknown.
#include "extractor/output_template.h"

#include <gtest/gtest.h>

namespace mirelune {
namespace {

TEST(OutputTemplateTest, TheFolderOfATemplate) {
  for (const char* folder : {"C:\\dl", "C:\\$Files\\100%\\a$b", "C:\\%(x)s"}) {
    const std::string path = template_literal(std::string(folder) + "\\") + "%(title)s.%(ext)s";
    EXPECT_EQ(std::string(folder) + "\\", template_folder(path, PathStyle::windows)) << folder;
  }
  struct {
    const char* path;
    std::optional<std::string> folder;
  } cases[] = {
      {"C:\\%(uploader)s\\%(title)s.%(ext)s", std::nullopt},
      {"C:\\$HOME\\%(title)s.%(ext)s", std::nullopt},
      {"%(title)s.%(ext)s", std::nullopt},
      {"/dl/%%(mirelune_literal|$)s/%(title)s", std::nullopt},  // a look-alike
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.folder, template_folder(c.path, PathStyle::posix)) << c.path;
}

}  // namespace
}  // namespace mirelune
