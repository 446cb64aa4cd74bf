/*
 * Feeds text to two stream readers in pieces and checks that the places where it was cut do not
 * change the answer. ErrorStreamTail is built with a marker and an optional bound, takes pieces
 * through append, and then gives the text after the last marker, the last line, or the message of
 * a traceback that ends the stream. WordWatch takes pieces the same way and reports whether one of
 * its words has gone by. The tests compare cuts at each position, single bytes and whole texts,
 * and include near misses that must not count.
 */
#include "extractor/error_stream_tail.h"

#include <string>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

// The kept texts do not depend on where the stream was cut into pieces.
TEST(ErrorStreamTailTest, KeepsTheTextAfterTheLastMarkerAndTheLastLineWhereverItIsCut) {
  // "ERR" on a line of its own is a false start of the marker just before the real one, and the
  // first "ERROR:" must give way to the second. The last line with text is indented and followed
  // by an empty line.
  const std::string stream = "WARNING: w\nERROR: first\nERR\nERROR: [x] last\n  more  \n\n";
  // Runs up to and including the size, so an empty first piece and an empty second piece are
  // covered too.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    ErrorStreamTail tail("ERROR:");
    tail.append(stream.substr(0, cut));
    tail.append(stream.substr(cut));
    // The text after the marker keeps its spaces and line ends, while last_line skips the empty
    // line and trims "  more  " to "more".
    EXPECT_EQ(" [x] last\n  more  \n\n", tail.after_last_marker());
    EXPECT_EQ("more", tail.last_line());
  }
  ErrorStreamTail bytewise("ERROR:");
  for (char c : stream) bytewise.append(std::string(1, c));
  EXPECT_EQ(" [x] last\n  more  \n\n", bytewise.after_last_marker());
}

TEST(ErrorStreamTailTest, StaysWithinItsBound) {
  ErrorStreamTail tail("ERROR:", 10);
  // Before any input, a missing marker is nullopt, whereas a missing last line is an empty string.
  EXPECT_EQ(std::nullopt, tail.after_last_marker());
  EXPECT_EQ("", tail.last_line());
  tail.append("ERROR: 0123456789abcdef\n");
  for (int i = 0; i < 1000; ++i) tail.append("noise noise noise\n");
  // The bound keeps the start of the text after the marker, not its end: a space and "012345678"
  // make ten bytes. The noise that follows neither pushes them out nor adds to them.
  EXPECT_EQ(" 012345678", tail.after_last_marker());
  tail.append("ERROR: again");  // a later marker starts afresh; the unended line counts
  EXPECT_EQ(" again", tail.after_last_marker());
  // The last line is cut by the same bound, also from its start: "ERROR: aga" is ten bytes.
  EXPECT_EQ("ERROR: aga", tail.last_line());
}

TEST(ErrorStreamTailTest, TakesTheMessageOfATracebackThatEndsTheStream) {
  const std::string frames =
      "Traceback (most recent call last):\n"
      "  File \"/usr/lib/python3/dist-packages/yt_dlp/YoutubeDL.py\", line 1, in f\n"
      "    raise ExtractorError(msg)\n";
  const std::string error =
      "yt_dlp.utils.ExtractorError: [generic] manifest: Requested format is not available\n";
  // The error line without the exception's name and the ": " after it.
  const std::optional<std::string> message =
      "[generic] manifest: Requested format is not available";
  // A message is taken only when a traceback's error line closes the stream. Empty lines after it
  // or a missing line end do no harm, but a further line of text does. In a chained traceback the
  // last error wins. A name without text, or words with spaces before the colon, give nullopt.
  struct {
    const char* name;
    std::string stream;
    std::optional<std::string> message;
  } cases[] = {
      {"a traceback", "WARNING: w\n" + frames + error + "\n", message},
      {"no line end", frames + error.substr(0, error.size() - 1), message},
      {"chained",
       frames +
           "KeyError: 'x'\n\nDuring handling of the above exception, another "
           "exception occurred:\n\n" +
           frames + error,
       message},
      {"a name alone", frames + "KeyboardInterrupt\n", std::nullopt},
      {"an empty text", frames + "ValueError: \n", std::nullopt},
      {"a line after it", frames + error + "later: line\n", std::nullopt},
      {"no traceback", "yt_dlp.utils.ExtractorError: [x] y\n", std::nullopt},
      {"frames only", frames, std::nullopt},
      {"a text that is no name", frames + "not a name: x\n", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ErrorStreamTail tail("ERROR:");
    for (char c : row.stream) tail.append(std::string(1, c));
    EXPECT_EQ(row.message, tail.traceback_message());
    ErrorStreamTail whole("ERROR:");
    whole.append(row.stream);
    EXPECT_EQ(row.message, whole.traceback_message());
  }
}

// A word counts wherever the stream was cut into pieces, and only when whole.
TEST(WordWatchTest, SeesAWordSplitAcrossPieces) {
  // Only "[Errno 28]" is complete here; the other phrase lacks "on device". One word of the list
  // is therefore enough.
  const std::string stream = "[download] unable to write data: [Errno 28] No space left\n";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    WordWatch watch({"No space left on device", "[Errno 28]"});
    watch.append(stream.substr(0, cut));
    watch.append(stream.substr(cut));
    EXPECT_TRUE(watch.seen());
  }
  WordWatch bytewise({"No space left on device", "[Errno 28]"});
  for (char c : std::string("x No space left on devic")) bytewise.append(std::string(1, c));
  EXPECT_FALSE(bytewise.seen());
  // The last letter turns the answer, which shows that a phrase missing one byte does not count
  // yet and that its beginning was remembered across the pieces.
  bytewise.append("e");
  EXPECT_TRUE(bytewise.seen());
  WordWatch none({"No space left on device"});
  // Joined across the cut this reads "No space left on a device", which differs from the watched
  // phrase by one word.
  none.append("HTTP Error 404: Not Found; No space");
  none.append(" left on a device\n");
  EXPECT_FALSE(none.seen());
}

}  // namespace
}  // namespace mirelune
