#include "core/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace mirelune {
namespace {

constexpr int kMaxDepth = 1000;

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
      case '"':
        return read_string();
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
    Record object = Record::object();
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      skip_space();
      if (peek() != '"') fail("expected a key");
      std::string key = read_string();
      skip_space();
      expect(':');
      skip_space();
      object[key] = read_value(depth + 1);
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      return object;
    }
  }

  Record read_array(int depth) {
    ++pos_;
    Record array = Record::array();
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      skip_space();
      array.push_back(read_value(depth + 1));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']');
      return array;
    }
  }

  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  uint32_t read_hex4() {
    if (pos_ + 4 > text_.size()) fail("unexpected end of text");
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<uint32_t>(c - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return code;
  }

  // Copies one UTF-8 sequence that starts at pos_, refusing malformed ones.
  void copy_utf8(std::string& out) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[i]); };
    unsigned char lead = byte(pos_);
    size_t length;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      fail("text is not UTF-8");
    }
    if (pos_ + length > text_.size()) fail("text is not UTF-8");
    for (size_t i = 1; i < length; ++i) {
      unsigned char next = byte(pos_ + i);
      if ((next & 0xC0) != 0x80) fail("text is not UTF-8");
      code = (code << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      fail("text is not UTF-8");
    out.append(text_.substr(pos_, length));
    pos_ += length;
  }

  std::string read_string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) fail("unexpected end of text in a string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("control character in a string");
      if (c >= 0x80) {
        copy_utf8(out);
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_end()) fail("unexpected end of text in a string");
      char escape = text_[pos_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = read_hex4();
          if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            size_t saved = pos_;
            pos_ += 2;
            uint32_t low = read_hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = saved;  // the next escape stands on its own
            }
          }
          if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
          append_utf8(out, code);
          break;
        }
        default:
          --pos_;
          fail("bad escape in a string");
      }
    }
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
};

}  // namespace

Record read_json(std::string_view text) { return Reader(text).read_document(); }

}  // namespace mirelune
