/*
 * Feeds LineBuffer pieces that end in awkward places and checks that next_line() gives a line only
 * once its "\n" has arrived, while take_rest() hands over an unfinished end.
 */
#include "platform/line_buffer.h"

#include <gtest/gtest.h>

namespace mirelune {
namespace {

TEST(LineBufferTest, CutsLinesWhereverThePiecesEnd) {
  platform::LineBuffer buffer;
  buffer.append("one\r");
  EXPECT_EQ(std::nullopt, buffer.next_line());
  buffer.append("\ntw");
  EXPECT_EQ("one", buffer.next_line());
  EXPECT_EQ(std::nullopt, buffer.next_line());
  buffer.append("o\n\nthree\rfour");
  EXPECT_EQ("two", buffer.next_line());
  EXPECT_EQ("", buffer.next_line());
  EXPECT_EQ(std::nullopt, buffer.next_line());
  EXPECT_FALSE(buffer.empty());
  // A carriage return inside a line is kept; only the one before "\n" goes.
  EXPECT_EQ("three\rfour", buffer.take_rest());
  EXPECT_TRUE(buffer.empty());
}

// All 500 lines are appended before the first is read, so lines must come out in order from a
// large backlog.
TEST(LineBufferTest, LongOutputKeepsEveryLine) {
  platform::LineBuffer buffer;
  std::string line(1000, 'x');
  for (int i = 0; i < 500; ++i) buffer.append(line + std::to_string(i) + "\n");
  for (int i = 0; i < 500; ++i) ASSERT_EQ(line + std::to_string(i), buffer.next_line()) << i;
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace mirelune
