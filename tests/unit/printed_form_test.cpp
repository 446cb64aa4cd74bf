/*
 * Checks the Python-style text that printed_form gives for a value, and the lookup by key that
 * printed_entry puts before it. A string standing alone passes through unchanged, while one inside
 * a list or record is quoted and escaped.
 */
#include "downloader/printed_form.h"

#include <gtest/gtest.h>

namespace mirelune {
namespace {

TEST(PrintedFormTest, Values) {
  struct Case {
    const char* name;
    Record value;
    const char* expected;
  };
  // Nested quoting depends on the content: it's holds only a single quote and gets double quotes,
  // while q"' holds both kinds, so single quotes stay and the inner one is escaped.
  const Case cases[] = {
      {"text unchanged", "it's \"x\"\n", "it's \"x\"\n"},
      {"whole", -42, "-42"},
      {"real", 500000.0, "500000.0"},
      {"small real", 1.5e-07, "1.5e-07"},
      {"null", nullptr, "None"},
      {"true", true, "True"},
      {"false", false, "False"},
      {"list", Record::array({"a", "it's", "q\"'", 1, 2.0, nullptr, true}),
       "['a', \"it's\", 'q\"\\'', 1, 2.0, None, True]"},
      {"record", Record{{"k", Record::array({false, "\t\x01"})}}, "{'k': [False, '\\t\\x01']}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, printed_form(c.value)) << c.name;
}

TEST(PrintedFormTest, EntryIsNoneWhenAbsentOrNotARecord) {
  Record record = {{"height", 1080}, {"vcodec", nullptr}};
  EXPECT_EQ("1080", printed_entry(record, "height"));
  EXPECT_EQ("None", printed_entry(record, "vcodec"));
  EXPECT_EQ("None", printed_entry(record, "width"));
  // A list has no keys, so the lookup must give None here, not throw.
  EXPECT_EQ("None", printed_entry(Record::array({1}), "height"));
}

}  // namespace
}  // namespace mirelune
