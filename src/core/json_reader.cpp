// The JSON reader: Python's JSON as yt-dlp prints it, read into a Record in one pass,
// with the byte of the first fault in its failure text.
#include "core/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_text.h"
#include "core/utf8.h"

namespace mirelune {
namespace {

constexpr int kMaxDepth = 1000;
// Up to this many members (a format entry has about 40), a repeated key is found by
// comparing with each earlier one; longer records get a hash index.
constexpr size_t kLinearKeySearch = 64;

// Members and elements are gathered on two stacks shared by all depths and moved into
// their container once it is complete, so that each container is allocated once, at its
// final size.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Record read_document() {
    skip_space();
    Record value = read_value(0);
    skip_space();
    if (pos_ != text_.size()) fail("unexpected text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw JsonReadError(what + " at byte " + std::to_string(pos_));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                         text_[pos_] == '\r'))
      ++pos_;
  }

  bool consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  Record read_value(int depth) {
    if (depth > kMaxDepth) fail("values nested too deeply");
    switch (peek()) {
      case '{':
        return read_object(depth);
      case '[':
        return read_array(depth);
      case '"': {
        std::string text;
        read_string(text);
        return Record(std::move(text));
      }
      case 't':
        if (consume("true")) return true;
        break;
      case 'f':
        if (consume("false")) return false;
        break;
      case 'n':
        if (consume("null")) return nullptr;
        break;
      case 'N':
        if (consume("NaN")) return std::numeric_limits<double>::quiet_NaN();
        break;
      case 'I':
        if (consume("Infinity")) return std::numeric_limits<double>::infinity();
        break;
      case '-':
        if (consume("-Infinity")) return -std::numeric_limits<double>::infinity();
        return read_number();
      default:
        if (peek() >= '0' && peek() <= '9') return read_number();
    }
    if (at_end()) fail("unexpected end of text");
    fail("unexpected character");
  }

  Record read_object(int depth) {
    ++pos_;
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return Record::object();
    }
    const Members members{keys_.size(), values_.size()};
    std::unordered_map<std::string, size_t> index;  // for long records only
    for (;;) {
      skip_space();
      if (peek() != '"') fail("expected a key");
      keys_.emplace_back();
      read_string(keys_.back());
      skip_space();
      expect(':');
      skip_space();
      Record value = read_value(depth + 1);
      // A repeated key keeps its first place and takes the last value.
      size_t earlier = find_key(members, index);
      if (earlier == kNone) {
        values_.push_back(std::move(value));
      } else {
        values_[members.first_value + earlier] = std::move(value);
        keys_.pop_back();
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      return take_object(members);
    }
  }

  // Where the members of the record being read start on the two stacks.
  struct Members {
    size_t first_key;
    size_t first_value;
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The member number of an earlier key equal to the last one on the stack, or kNone.
  size_t find_key(const Members& members, std::unordered_map<std::string, size_t>& index) {
    const size_t count = keys_.size() - members.first_key - 1;  // before the last
    const std::string& key = keys_.back();
    if (count < kLinearKeySearch) {
      for (size_t i = 0; i < count; ++i)
        if (keys_[members.first_key + i] == key) return i;
      return kNone;
    }
    if (index.empty())
      for (size_t i = 0; i < count; ++i) index.emplace(keys_[members.first_key + i], i);
    auto [it, added] = index.emplace(key, count);
    return added ? kNone : it->second;
  }

  Record take_object(const Members& members) {
    Record object = Record::object();
    auto& map = object.get_ref<Record::object_t&>();
    map.reserve(keys_.size() - members.first_key);
    for (size_t i = members.first_key, j = members.first_value; i < keys_.size(); ++i, ++j)
      map.emplace_back(std::move(keys_[i]), std::move(values_[j]));
    keys_.resize(members.first_key);
    values_.resize(members.first_value);
    return object;
  }

  Record read_array(int depth) {
    ++pos_;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return Record::array();
    }
    const size_t first = values_.size();
    for (;;) {
      skip_space();
      Record element = read_value(depth + 1);
      values_.push_back(std::move(element));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']');
      Record array = Record::array();
      auto& elements = array.get_ref<Record::array_t&>();
      elements.assign(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(first)),
                      std::make_move_iterator(values_.end()));
      values_.resize(first);
      return array;
    }
  }

  // Reads the string that starts at pos_ into `out`: runs of plain characters are copied
  // at once, escapes decoded one by one.
  void read_string(std::string& out) {
    ++pos_;
    for (;;) {
      size_t run = json_plain_run_end(text_, pos_, 0x7F);
      out.append(text_, pos_, run - pos_);
      pos_ = run;
      if (at_end()) fail("unexpected end of text in a string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c < 0x20) fail("control character in a string");
      if (c >= 0x80) {
        copy_utf8(out);
      } else {
        ++pos_;
        read_escape(out);
      }
    }
  }

  // Copies one UTF-8 sequence that starts at pos_, refusing ill-formed ones.
  void copy_utf8(std::string& out) {
    utf8::Decoded decoded = utf8::decode(text_.substr(pos_));
    if (!decoded.valid) fail("text is not UTF-8");
    out.append(text_, pos_, decoded.length);
    pos_ += decoded.length;
  }

  // Decodes the escape whose backslash is just before pos_.
  void read_escape(std::string& out) {
    if (at_end()) fail("unexpected end of text in a string");
    char escape = text_[pos_++];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        utf8::append(out, read_code_point());
        return;
      default:
        --pos_;
        fail("bad escape in a string");
    }
  }

  // The code point of a \u escape whose hex digits start at pos_: a surrogate pair makes
  // one, a lone surrogate becomes U+FFFD.
  char32_t read_code_point() {
    char32_t code = read_hex4();
    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      size_t saved = pos_;
      pos_ += 2;
      char32_t low = read_hex4();
      if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      pos_ = saved;  // the next escape stands on its own
    }
    if (code >= 0xD800 && code <= 0xDFFF) return utf8::kReplacement;
    return code;
  }

  char32_t read_hex4() {
    if (pos_ + 4 > text_.size()) fail("unexpected end of text");
    char32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<char32_t>(c - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return code;
  }

  Record read_number() {
    size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) ++pos_;
    auto digits = [&] {
      size_t first = pos_;
      while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - first;
    };
    size_t int_start = pos_;
    size_t int_digits = digits();
    if (int_digits == 0) fail("bad number");
    if (int_digits > 1 && text_[int_start] == '0') {
      pos_ = int_start + 1;
      fail("bad number");
    }
    bool whole = true;
    bool negative_exponent = false;
    if (peek() == '.') {
      ++pos_;
      whole = false;
      if (digits() == 0) fail("bad number");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      whole = false;
      if (peek() == '+' || peek() == '-') negative_exponent = text_[pos_++] == '-';
      if (digits() == 0) fail("bad number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (whole) {
      if (negative) {
        int64_t value;
        auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc()) return value;
      } else {
        uint64_t value;
        auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc()) return value;
      }
    }
    double value = 0;
    auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      double magnitude = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
      value = negative ? -magnitude : magnitude;
    } else if (result.ec != std::errc()) {
      fail("bad number");
    }
    return value;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string> keys_;  // of the records being read, outermost first
  std::vector<Record> values_;     // their members' values and the lists' elements
};

}  // namespace

Record read_json(std::string_view text) { return Reader(text).read_document(); }

}  // namespace mirelune
