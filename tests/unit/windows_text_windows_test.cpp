/*
 * Checks the text conversion in both directions, which differ in strictness: ill-formed UTF-8 is
 * refused with an exception, while an unpaired surrogate in UTF-16 is replaced.
 */
#include "platform/windows_text.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

TEST(WindowsTextTest, ConvertsBetweenUtf8AndUtf16) {
  // The counts keep the text after the embedded NUL. The last character takes four of the 15
  // bytes, and two of the 10 UTF-16 units below.
  const std::string utf8 = std::string("a\0b \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", 15);
  const std::wstring utf16 = std::wstring(L"a\0b \u00e9 \u20ac \xd83d\xde00", 10);
  EXPECT_EQ(utf16, platform::to_wide(utf8));
  EXPECT_EQ(utf8, platform::to_utf8(utf16));
  EXPECT_EQ(L"", platform::to_wide(""));
  // An unpaired surrogate, high or low, becomes U+FFFD.
  EXPECT_EQ("x\xef\xbf\xbdy\xef\xbf\xbd", platform::to_utf8(std::wstring(L"x\xd800y\xdc00")));
  EXPECT_EQ("\xef\xbf\xbd", platform::to_utf8(std::wstring(L"\xd83d")));
}

TEST(WindowsTextTest, RefusesTextThatIsNotUtf8) {
  for (std::string bad : {"\xff", "a\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    try {
      platform::to_wide(bad);
      ADD_FAILURE() << "converted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ("invalid UTF-8 text: " + bad, error.what());
    }
  }
}

}  // namespace
}  // namespace mirelune
