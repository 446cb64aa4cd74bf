// The record written back to yt-dlp must be the very bytes nlohmann's dump(-1) with ASCII
// escapes gave, so that a download from the kept record reads what it always read.
#include "core/json_writer.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "extractor/yt_dlp_record.h"

namespace mirelune {
namespace {

// The record is taken by value, so the erase leaves the caller's copy whole, and it removes only
// an outermost "webpage_url". The arguments of dump() ask for no line breaks, ASCII escapes and
// U+FFFD for ill-formed text, where the default would throw.
std::string library_dump(Record record) {
  record.erase("webpage_url");
  return record.dump(-1, ' ', true, Record::error_handler_t::replace) + "\n";
}

TEST(JsonWriterTest, RecordWrittenBackIsTheLibrarysCompactAsciiDump) {
  const double inf = std::numeric_limits<double>::infinity();
  Record reals = Record::array();
  for (double value : {0.0, -0.0, 5.005, 1234.567, 1e16, 1e-5, 0.0001, 1.0 / 3, 5e-324,
                       1.7976931348623157e308, 123456789012345678.0, -2.5, std::nan(""), inf, -inf})
    reals.push_back(value);
  Record record = {
      {"id", "x"},
      {"webpage_url", "https://example.invalid/watch"},
      {"title", "t\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80 \"q\" \\ / \x7f\x01\b\f\n\r\t"},
      {"ill-formed", "\xff\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82"},
      {"k\xc3\xa9y\xe2\x82", 1},
      {"numbers",
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0,
        -7}},
      {"reals", reals},
      {"nested",
       {{"a", Record::array()},
        {"b", Record::object()},
        {"c", {nullptr, true, false}},
        {"webpage_url", "only the outermost one is left out"}}},
  };
  // Here the expected bytes come from the library itself; the next two are literals, so they hold
  // even if the helper were wrong. Leaving out the first member must not leave a comma behind.
  EXPECT_EQ(library_dump(record), reload_input(record));
  EXPECT_EQ("{\"id\":\"x\"}\n", reload_input(Record{{"webpage_url", "w"}, {"id", "x"}}));
  EXPECT_EQ("{}\n", reload_input(Record::object()));
}

// The odd separators and the "R" show that each comes from the layout: 2.5 goes through its
// function, while 1 does not. The "> " already in the text must survive, since append_json() adds
// to it. Empty records take no separator.
TEST(JsonWriterTest, LayoutSetsTheSeparatorsAndTheRealForm) {
  const JsonLayout spaced = {" , ", " = ", [](std::string& out, double) { out += "R"; }};
  std::string out = "> ";
  append_json(out, Record{{"a", {1, 2.5}}, {"b", Record::object()}}, spaced);
  EXPECT_EQ("> {\"a\" = [1 , R] , \"b\" = {}}", out);
}

}  // namespace
}  // namespace mirelune
