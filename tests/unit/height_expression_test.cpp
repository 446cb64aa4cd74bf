// The height plan's rules as a yt-dlp format expression: the text for each kind of height
// text and format text. Whether yt-dlp selects what the planner chooses is tested on the
// real yt-dlp in height_expression_yt_dlp_posix_test.cpp.
#include "downloader/height_expression.h"

#include <gtest/gtest.h>

namespace mirelune {
namespace {

TEST(HeightExpressionTest, TextForEachKindOfHeightAndFormat) {
  const std::string v = "w*[vcodec!=?none]";
  auto paired = [](const std::string& passes) { return passes + "+wa/" + passes + "/"; };
  struct {
    const char* height_text;
    const char* output_format;
    std::string expression;
  } cases[] = {
      {"720", "mp4",
       paired("(" + v + "[height=720][ext=mp4]/" + v + "[height=720]/" + v +
              "[height>=720][ext=mp4]/" + v + "[height>=720])") +
           "best[height<=720][ext=mp4]/best[height<=720]/best/bv*+ba/b"},
      // The height in its shortest form: "+0720" would not parse as a filter value.
      {" +0720 ", "mkv",
       paired("(" + v + "[height=720][ext=mkv]/" + v + "[height=720]/" + v +
              "[height>=720][ext=mkv]/" + v + "[height>=720])") +
           "best[height<=720][ext=mkv]/best[height<=720]/best/bv*+ba/b"},
      // No candidate is 0 high: the exact passes drop out, "at least 0" is "above 0".
      {"-0", "webm",
       paired("(" + v + "[height>0][ext=webm]/" + v + "[height>0])") +
           "best[height<=0][ext=webm]/best[height<=0]/best/bv*+ba/b"},
      // Not writable in a filter: a guess, and no fallback that would not parse.
      {"-5", "mp4", paired("(" + v + "[height>0][ext=mp4]/" + v + "[height>0])") + "bv*+ba/b"},
      // The planner fails or falls back with the text itself; only the default remains.
      {"720p", "mp4", "bv*+ba/b"},
      {"", "mp4", "bv*+ba/b"},
      {"1920X1080", "mp4", "bv*+ba/b"},
      // Names that yt-dlp would read as numbers, or not read at all, are quoted.
      {"480", "3gp",
       paired("(" + v + "[height=480][ext=\"3gp\"]/" + v + "[height=480]/" + v +
              "[height>=480][ext=\"3gp\"]/" + v + "[height>=480])") +
           "best[height<=480][ext=\"3gp\"]/best[height<=480]/best/bv*+ba/b"},
      {"480", "a \"b\"\\c]",
       paired("(" + v + "[height=480][ext=\"a \\\"b\\\"\\\\c]\"]/" + v + "[height=480]/" + v +
              "[height>=480][ext=\"a \\\"b\\\"\\\\c]\"]/" + v + "[height>=480])") +
           "best[height<=480][ext=\"a \\\"b\\\"\\\\c]\"]/best[height<=480]/best/bv*+ba/b"},
      // No filter value carries these: the extension tests drop out.
      {"480", "",
       paired("(" + v + "[height=480]/" + v + "[height>=480])") +
           "best[height<=480]/best/bv*+ba/b"},
      {"480", "mp4\n",
       paired("(" + v + "[height=480]/" + v + "[height>=480])") +
           "best[height<=480]/best/bv*+ba/b"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(row.expression, height_expression(row.height_text, row.output_format))
        << "height text \"" << row.height_text << "\", format text \"" << row.output_format << "\"";
}

// The planner's fall-back for a list without a candidate is covered when the expression
// holds it, as the planner writes it, as one whole alternative before the default.
TEST(HeightExpressionTest, CoversThePlannersFallbackWhereItHoldsItAsItIs) {
  struct {
    const char* height_text;
    const char* output_format;
    const char* fallback;
    bool covered;
  } cases[] = {
      {"720", "mp4", "best[height<=720][ext=mp4]/best[height<=720]/best", true},
      {"0", "webm", "best[height<=0][ext=webm]/best[height<=0]/best", true},
      {"480", "3gp", "best[height<=480][ext=\"3gp\"]/best[height<=480]/best", true},
      // The planner writes the height text and the format text as they are.
      {"0720", "mp4", "best[height<=0720][ext=mp4]/best[height<=0720]/best", false},
      {"480", "3gp", "best[height<=480][ext=3gp]/best[height<=480]/best", false},
      {"480", "", "best[height<=480][ext=]/best[height<=480]/best", false},
      {"-5", "mp4", "best[height<=-5][ext=mp4]/best[height<=-5]/best", false},
      {"720p", "mp4", "best[height<=720p][ext=mp4]/best[height<=720p]/best", false},
      // A part of the fall-back is not the fall-back.
      {"720", "mp4", "best[height<=720]/best", false},
      {"720", "mp4", "best", false},
      {"720", "mp4", "", false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(row.covered,
              expression_covers_fallback(row.height_text, row.output_format, row.fallback))
        << row.height_text << " " << row.output_format << ": " << row.fallback;
}

}  // namespace
}  // namespace mirelune
