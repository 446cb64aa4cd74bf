// The JSON line writer. nlohmann's dump cannot give this layout (its separators carry no
// blank, it writes NaN as null and throws on ill-formed UTF-8), so the line is built here.
#include "backend/json_line.h"

#include <cstdint>

#include "downloader/printed_form.h"

namespace mirelune {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_escape(std::string& out, unsigned unit) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void append_code_point(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) {
    out += static_cast<char>(c);
  } else if (c > 0xFFFF) {
    char32_t v = c - 0x10000;
    append_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
    append_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
  } else {
    append_escape(out, static_cast<unsigned>(c));
  }
}

// Decodes UTF-8 as the Unicode standard recommends for ill-formed input: each maximal
// prefix of a valid sequence that cannot be completed, and each byte that cannot start
// one, becomes one U+FFFD; overlong forms, surrogates and values past U+10FFFF are
// ill-formed.
void append_text(std::string& out, const std::string& text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p;
    if (lead < 0x80) {
      append_code_point(out, lead);
      ++p;
      continue;
    }
    int length = 0;
    char32_t c = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    ++p;
    if (length == 0) {
      append_code_point(out, kReplacement);
      continue;
    }
    int taken = 1;
    while (taken < length && p < end) {
      unsigned char next = *p;
      unsigned char lo = taken == 1 ? low : 0x80, hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      c = (c << 6) | (next & 0x3F);
      ++p;
      ++taken;
    }
    append_code_point(out, taken == length ? c : kReplacement);
  }
  out += '"';
}

void append_value(std::string& out, const Record& value) {
  switch (value.type()) {
    case Record::value_t::null:
    case Record::value_t::discarded:
      out += "null";
      return;
    case Record::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Record::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Record::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Record::value_t::number_float:
      out += format_real(value.get<double>());
      return;
    case Record::value_t::string:
      append_text(out, value.get_ref<const std::string&>());
      return;
    case Record::value_t::array: {
      out += '[';
      bool first = true;
      for (const Record& element : value) {
        if (!first) out += ", ";
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Record::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_text(out, key);
        out += ": ";
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case Record::value_t::binary: {
      // Never made from the extractor's records; written as the list of its bytes.
      out += '[';
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(byte);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string json_line(const Record& record) {
  std::string out;
  append_value(out, record);
  return out;
}

}  // namespace mirelune
