#include "extractor/error_stream_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelune {
namespace {

// The kept texts do not depend on where the stream was cut into pieces.
TEST(ErrorStreamTailTest, KeepsTheTextAfterTheLastMarkerAndTheLastLineWhereverItIsCut) {
  const std::string stream = "WARNING: w\nERROR: first\nERR\nERROR: [x] last\n  more  \n\n";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    ErrorStreamTail tail("ERROR:");
    tail.append(stream.substr(0, cut));
    tail.append(stream.substr(cut));
    EXPECT_EQ(" [x] last\n  more  \n\n", tail.after_last_marker());
    EXPECT_EQ("more", tail.last_line());
  }
  ErrorStreamTail bytewise("ERROR:");
  for (char c : stream) bytewise.append(std::string(1, c));
  EXPECT_EQ(" [x] last\n  more  \n\n", bytewise.after_last_marker());
}

TEST(ErrorStreamTailTest, StaysWithinItsBound) {
  ErrorStreamTail tail("ERROR:", 10);
  EXPECT_EQ(std::nullopt, tail.after_last_marker());
  EXPECT_EQ("", tail.last_line());
  tail.append("ERROR: 0123456789abcdef\n");
  for (int i = 0; i < 1000; ++i) tail.append("noise noise noise\n");
  EXPECT_EQ(" 012345678", tail.after_last_marker());
  tail.append("ERROR: again");  // a later marker starts afresh; the unended line counts
  EXPECT_EQ(" again", tail.after_last_marker());
  EXPECT_EQ("ERROR: aga", tail.last_line());
}

}  // namespace
}  // namespace mirelune
