/*
 * Checks, byte for byte, the text json_line() gives for a Record. Most tests are rows of a Case
 * that expect_lines() runs one by one; the long-text test builds its inputs in loops and calls
 * json_line() itself. The expected text is ASCII throughout, with a space after each separating
 * comma and colon, so a change of spacing or escaping shows up as a failed row.
 */
#include "backend/json_line.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

// The C++ type of the value picks the kind of number: 212 makes a whole number and 212.0 a real
// one, which must print differently.
struct Case {
  const char* name;
  Record value;
  const char* expected;
};

void expect_lines(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.expected, json_line(c.value)) << c.name;
}

// A real always shows that it is one, by ".0", an exponent or a name such as NaN. It is positional
// from 0.0001 up to just below 1e16 and scientific outside that, with at least two exponent
// digits. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double
// would print a last digit of 2.
TEST(JsonLineTest, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  expect_lines({
      {"whole", 212, "212"},
      {"real with whole value", 212.0, "212.0"},
      {"positional large", 500000.0, "500000.0"},
      {"lower bound positional", 0.0001, "0.0001"},
      {"below lower bound", 1e-05, "1e-05"},
      {"upper bound scientific", 1e16, "1e+16"},
      {"just below upper bound", 9999999999999998.0, "9999999999999998.0"},
      {"scientific with fraction", 1.5e-07, "1.5e-07"},
      {"shortest digits", 0.1, "0.1"},
      {"many digits", 1.0 / 3, "0.3333333333333333"},
      {"large scientific", 1.2345678901234568e+17, "1.2345678901234568e+17"},
      {"three-digit exponent", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"negative real", -2.5, "-2.5"},
      {"zero", 0.0, "0.0"},
      {"negative zero", -0.0, "-0.0"},
      {"not a number", std::nan(""), "NaN"},
      {"infinity", inf, "Infinity"},
      {"negative infinity", -inf, "-Infinity"},
      {"beyond 2^53", std::int64_t{9007199254740993}, "9007199254740993"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"negative whole", -7, "-7"},
  });
}

// The controls row passes its length because its text starts with a zero byte. Characters beyond
// U+FFFF need two escapes: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give d83d and
// lower ten de00.
TEST(JsonLineTest, Texts) {
  expect_lines({
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls and DEL", std::string("\x00\x01\x1f\x7f", 4),
       "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"solidus unchanged", "a/b", "\"a/b\""},
      {"e acute", "\xc3\xa9", "\"\\u00e9\""},
      {"three-byte", "\xe2\x82\xac", "\"\\u20ac\""},
      {"emoji as surrogate pair", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
  });
}

// Ill-formed UTF-8 becomes U+FFFD per maximal ill-formed part, as Python's "replace".
TEST(JsonLineTest, IllFormedUtf8) {
  // E2 82 is a sound start of a longer character, so both bytes share one U+FFFD. C0 can start
  // nothing and A0 may not follow ED, so there each byte gets its own.
  expect_lines({
      {"stray byte", "\xff", "\"\\ufffd\""},
      {"truncated at end", "a\xe2\x82", "\"a\\ufffd\""},
      {"truncated before ASCII",
       "\xe2\x82"
       "A",
       "\"\\ufffdA\""},
      {"overlong", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"truncated four-byte", "\xf0\x9f\x98", "\"\\ufffd\""},
  });
}

// Texts are copied in blocks of plain characters; whatever ends a block must be escaped at
// every place.
TEST(JsonLineTest, EscapesAtEveryPlaceInALongText) {
  // The same run of plain characters stands before and after the escape, so copying must also
  // resume correctly. At length 0 the cut-off E2 82 meets the end of the text instead of an "x".
  for (size_t at = 0; at < 20; ++at) {
    std::string plain(at, 'x');
    SCOPED_TRACE(at);
    for (auto [raw, escaped] : {std::pair<std::string, std::string>{"\"", "\\\""},
                                {"\\", "\\\\"},
                                {"\n", "\\n"},
                                {"\x1f", "\\u001f"},
                                {"\x7f", "\\u007f"},
                                {"\xc3\xa9", "\\u00e9"},
                                {"\xe2\x82", "\\ufffd"}}) {
      EXPECT_EQ("\"" + plain + escaped + plain + "\"", json_line(plain + raw + plain));
    }
  }
}

// The keys are deliberately out of alphabetical order, so a sorting container would fail the row.
// Keys go through the same escaping as texts.
TEST(JsonLineTest, Structure) {
  Record ordered = Record::object();
  ordered["zeta"] = 1;
  ordered["alpha"] = nullptr;
  ordered["mid"] = true;
  ordered["last"] = false;

  Record nested = Record::object();
  nested["formats"] = Record::array(
      {Record{{"format_id", "137"}, {"height", 1080}}, Record::object(), Record::array()});
  nested["empty"] = Record::array();

  expect_lines({
      {"empty record", Record::object(), "{}"},
      {"empty list", Record::array(), "[]"},
      {"key order kept", ordered, "{\"zeta\": 1, \"alpha\": null, \"mid\": true, \"last\": false}"},
      {"nested", nested,
       "{\"formats\": [{\"format_id\": \"137\", \"height\": 1080}, {}, []], \"empty\": []}"},
      {"escaped key", Record{{"k\xc3\xa9\n", 1.0}}, "{\"k\\u00e9\\n\": 1.0}"},
  });
}

}  // namespace
}  // namespace mirelune
