/*
 * Reads JSON text with read_json() and checks the resulting Record, or the message of the
 * JsonReadError it throws. The accepted cases cover key order, repeated keys, number kinds,
 * nesting and string decoding. The refused ones pin both the wording and the byte offset, which
 * counts from 0. Two tests repeat their checks at many lengths because the reader's inner path may
 * depend on the size of a string or record.
 */
#include "core/json_reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/failure.h"

namespace mirelune {
namespace {

using testing_support::failure_of;

// A whole number stays whole while it fits 64 bits: 18446744073709551615 is the largest unsigned
// value and -9223372036854775808 the smallest signed one. One step beyond either becomes a real,
// as does anything with a fraction or exponent.
TEST(JsonReaderTest, KeepsKeyOrderAndNumberKinds) {
  Record record = read_json(
      R"( {"z": 1, "a": -2, "m": 2.0, "big": 18446744073709551615, "bigger": 18446744073709551616,
          "low": -9223372036854775808, "lower": -9223372036854775809, "e": 1e2, "z": 3} )");
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ((std::vector<std::string>{"z", "a", "m", "big", "bigger", "low", "lower", "e"}), keys);
  EXPECT_TRUE(record["z"].is_number_unsigned());
  EXPECT_EQ(3, record["z"]);  // a repeated key keeps its place and takes the last value
  // is_number_integer() is also true for unsigned values, so the second half is what shows that -2
  // is held as signed.
  EXPECT_TRUE(record["a"].is_number_integer() && !record["a"].is_number_unsigned());
  EXPECT_TRUE(record["m"].is_number_float());
  EXPECT_EQ("2.0", record["m"].dump());
  EXPECT_EQ(18446744073709551615u, record["big"].get<uint64_t>());
  EXPECT_TRUE(record["bigger"].is_number_float());
  EXPECT_TRUE(record["low"].is_number_integer());
  EXPECT_TRUE(record["lower"].is_number_float());
  EXPECT_TRUE(record["e"].is_number_float());
  // The same kinds as the library's own reader gives.
  Record reference = Record::parse(R"({"m": 2.0, "big": 18446744073709551615, "e": 1e2})");
  // Compared as dumps because == on numbers ignores their kind: 100 equals 100.0, but they dump
  // differently.
  EXPECT_EQ(reference.dump(),
            Record({{"m", record["m"]}, {"big", record["big"]}, {"e", record["e"]}}).dump());
}

// Lists and records nested in each other, with repeated keys at several depths.
TEST(JsonReaderTest, NestsListsAndRecords) {
  // The second "a" comes after an inner list and record have closed, so the outer record's keys
  // must still be known then. It replaces 2 with 6 in the first place, ahead of "b".
  Record record = read_json(
      R"([1, {"a": 2, "b": [3, {"c": 4, "c": 5}], "a": 6}, [], {}, [[7], {"d": [8, 9]}], 10])");
  EXPECT_EQ(R"([1,{"a":6,"b":[3,{"c":5}]},[],{},[[7],{"d":[8,9]}],10])", record.dump());
}

// Past a few dozen members repeated keys are found another way; the rule stays the same.
TEST(JsonReaderTest, LongRecordKeepsFirstPlaceAndLastValueOfARepeatedKey) {
  // 37 and 200 share no factor, so (i * 37) % 200 gives 200 different keys in a scattered order:
  // key0, key37, key74 and so on.
  std::string text = "{";
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    keys.push_back("key" + std::to_string((i * 37) % 200));
    text += "\"" + keys.back() + "\": " + std::to_string(i) + ", ";
  }
  // key5 was written with 65 and key150 with 150; both are replaced in place. The inner record has
  // a key5 of its own, which must not be taken for the outer one. Only "new" adds a place, making
  // 201 keys.
  text += R"("key5": "again", "key150": {"key5": 1, "key5": 2}, "new": 0})";
  keys.push_back("new");
  Record record = read_json(text);
  std::vector<std::string> read_keys;
  for (auto it = record.begin(); it != record.end(); ++it) read_keys.push_back(it.key());
  EXPECT_EQ(keys, read_keys);
  EXPECT_EQ("again", record["key5"]);
  EXPECT_EQ(R"({"key5":2})", record["key150"].dump());
  EXPECT_EQ(1, record["key37"]);  // 37 * 1 % 200
}

// Plain characters are copied in blocks; whatever ends a block must be seen at every place.
TEST(JsonReaderTest, FindsEscapesAndErrorsAtEveryPlaceInALongString) {
  // The special character moves through offsets 0 to 19, so it meets every position within a block
  // of up to 20 bytes.
  for (size_t at = 0; at < 20; ++at) {
    std::string plain(at, 'x');
    SCOPED_TRACE(at);
    EXPECT_EQ(plain + "\n" + plain,
              read_json("\"" + plain + "\\n" + plain + "\"").get<std::string>());
    EXPECT_EQ(plain + "\xc3\xa9~", read_json("\"" + plain + "\xc3\xa9~\"").get<std::string>());
    // DEL is accepted unescaped: JSON forbids only the controls below 0x20 inside a string.
    EXPECT_EQ(plain + "\x7f", read_json("\"" + plain + "\x7f\"").get<std::string>());
    EXPECT_EQ(plain, read_json("\"" + plain + "\" ").get<std::string>());
    for (auto [bad, error] : {std::pair<std::string, std::string>{"\x01", "control character"},
                              {"\xc0\xaf", "text is not UTF-8"},
                              {"\xe2\x82", "text is not UTF-8"}}) {
      try {
        read_json("\"" + plain + bad + plain + "\"");
        // Reached only if read_json() accepted the bad text, which would otherwise pass unnoticed.
        ADD_FAILURE() << error;
      } catch (const JsonReadError& e) {
        // The opening quote is byte 0 and the plain run fills the next bytes, so after three of
        // them the bad part starts at byte 4. For a bad sequence of two bytes the offset is that
        // of its first.
        EXPECT_EQ(error + (error == "control character" ? " in a string" : "") + " at byte " +
                      std::to_string(at + 1),
                  e.what());
      }
    }
  }
}

// These names are not standard JSON. They are matched by exact case, as "nan" is refused below,
// and the same words inside a string stay text.
TEST(JsonReaderTest, ReadsPythonsNonFiniteNumbersOutsideStringsOnly) {
  Record record =
      read_json(R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN, Infinity", "d": -1.5e-3})");
  // NaN is unequal even to itself, so it needs isnan() instead of EXPECT_EQ.
  EXPECT_TRUE(record["a"].is_number_float() && std::isnan(record["a"].get<double>()));
  EXPECT_EQ(INFINITY, record["b"][0].get<double>());
  EXPECT_EQ(-INFINITY, record["b"][1].get<double>());
  EXPECT_EQ("NaN, Infinity", record["c"]);
  EXPECT_EQ(-0.0015, record["d"].get<double>());
}

TEST(JsonReaderTest, DecodesStringEscapesToUtf8) {
  Record record =
      read_json(std::string(R"(["a\"\\\/\b\f\n\r\t", "\u00fc\u2713\ud83d\ude00", "\ud800x", )") +
                "\"\xc3\xa9 raw\"]");
  EXPECT_EQ("a\"\\/\b\f\n\r\t", record[0]);
  EXPECT_EQ("\xc3\xbc\xe2\x9c\x93\xf0\x9f\x98\x80", record[1]);
  EXPECT_EQ("\xef\xbf\xbdx", record[2]);
  EXPECT_EQ("\xc3\xa9 raw", record[3]);
}

// When the text stops too early the offset is its length, as 5 for "[1, 2". Blanks after a
// complete value are skipped first, so the second record is reported at byte 9 and not at the
// space before it. The 2000 nested lists are refused by byte 1001, long before the innermost one.
TEST(JsonReaderTest, RefusesWhatIsNotJson) {
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "unexpected end of text at byte 0"},
      {"[WARNING] not json", "unexpected character at byte 1"},
      {"{\"a\": 1} {\"b\": 2}", "unexpected text after the value at byte 9"},
      {"{\"a\" 1}", "expected ':' at byte 5"},
      {"[1, 2", "expected ']' at byte 5"},
      {"01", "bad number at byte 1"},
      {"-", "bad number at byte 1"},
      {"1.", "bad number at byte 2"},
      {"nan", "unexpected character at byte 0"},
      {"\"\\x\"", "bad escape in a string at byte 2"},
      {"\"a\nb\"", "control character in a string at byte 2"},
      {"\"\xff\"", "text is not UTF-8 at byte 1"},
      {"\"\xc0\xaf\"", "text is not UTF-8 at byte 1"},
      {"\"\xed\xa0\x80\"", "text is not UTF-8 at byte 1"},
      {std::string(2000, '[') + std::string(2000, ']'), "values nested too deeply at byte 1001"},
  };
  for (const auto& row : cases) {
    // Cut to 40 characters so that the 4000 brackets of the last row do not flood the report.
    SCOPED_TRACE(row.text.substr(0, 40));
    EXPECT_EQ(row.error, failure_of<JsonReadError>([&] { read_json(row.text); }));
  }
}

}  // namespace
}  // namespace mirelune
