// The ASCII JSON writer: escapes, numbers and the record's layout. Texts are copied in
// runs of characters that need no escape, found eight bytes at a time; only what lies
// between the runs is looked at one character at a time.
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/hex.h"
#include "core/json_text.h"
#include "core/utf8.h"

namespace mirelune {
namespace {

// A character that is no plain one: named escape, \uXXXX, or a surrogate pair.
void append_special(std::string& out, char32_t c) {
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
  if (c > 0xFFFF) {
    char32_t v = c - 0x10000;
    append_unicode_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
    append_unicode_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
  } else {
    append_unicode_escape(out, static_cast<unsigned>(c));
  }
}

template <typename Number>
void append_whole(std::string& out, Number value) {
  char buffer[24];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(written.ptr - buffer));
}

void append_compact_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's own shortest form, so that the text is the one dump() gives.
  char buffer[64];
  char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(end - buffer));
}

// `text` as a quoted JSON string.
void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = json_plain_run_end(text, i, 0x7E);
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    utf8::Decoded decoded = utf8::decode(text.substr(i));
    append_special(out, decoded.code);
    i += decoded.length;
  }
  out += '"';
}

// The members of the keyed record `value` in their order, but the one named `left_out`.
void append_json_object(std::string& out, const Record& value, const JsonLayout& layout,
                        std::optional<std::string_view> left_out) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : value.get_ref<const Record::object_t&>()) {
    if (left_out && key == *left_out) continue;
    if (!first) out += layout.item_separator;
    first = false;
    append_json_text(out, key);
    out += layout.key_separator;
    append_json(out, member, layout);
  }
  out += '}';
}

}  // namespace

const JsonLayout kCompactJson = {",", ":", append_compact_real};

void append_json(std::string& out, const Record& value, const JsonLayout& layout,
                 std::optional<std::string_view> left_out) {
  switch (value.type()) {
    case Record::value_t::null:
    case Record::value_t::discarded:
      out += "null";
      return;
    case Record::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Record::value_t::number_integer:
      append_whole(out, value.get<std::int64_t>());
      return;
    case Record::value_t::number_unsigned:
      append_whole(out, value.get<std::uint64_t>());
      return;
    case Record::value_t::number_float:
      layout.append_real(out, value.get<double>());
      return;
    case Record::value_t::string:
      append_json_text(out, value.get_ref<const std::string&>());
      return;
    case Record::value_t::array: {
      out += '[';
      bool first = true;
      for (const Record& element : value.get_ref<const Record::array_t&>()) {
        if (!first) out += layout.item_separator;
        first = false;
        append_json(out, element, layout);
      }
      out += ']';
      return;
    }
    case Record::value_t::object:
      append_json_object(out, value, layout, left_out);
      return;
    case Record::value_t::binary: {
      // Never made from the extractor's records.
      out += '[';
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out += layout.item_separator;
        first = false;
        append_whole(out, byte);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace mirelune
