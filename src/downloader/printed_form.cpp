// Values as they appear in human-readable lines: texts, numbers and the nested display form.
#include "downloader/printed_form.h"

#include <cstdio>
#include <string_view>

#include "core/hex.h"
#include "core/real_form.h"

namespace mirelune {
namespace {

// A text in the extractor's display form for texts inside lists and records: single
// quotes unless the text holds a single quote and no double quote.
std::string quoted_text(const std::string& text) {
  char quote =
      text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
  std::string result(1, quote);
  for (char raw : text) {
    auto c = static_cast<unsigned char>(raw);
    if (c == quote || c == '\\') {
      result += '\\';
      result += static_cast<char>(c);
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\t') {
      result += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      result += "\\x";
      append_hex(result, c, 2);
    } else {
      result += static_cast<char>(c);
    }
  }
  result += quote;
  return result;
}

std::string nested_form(const Record& value) {
  if (value.is_string()) return quoted_text(value.get_ref<const std::string&>());
  return printed_form(value);
}

}  // namespace

std::string printed_form(const Record& value) {
  switch (value.type()) {
    case Record::value_t::string:
      return value.get_ref<const std::string&>();
    case Record::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Record::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Record::value_t::number_float:
      return format_real(value.get<double>());
    case Record::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Record::value_t::array: {
      std::string result = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) result += ", ";
        result += nested_form(value[i]);
      }
      return result + "]";
    }
    case Record::value_t::object: {
      std::string result = "{";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) result += ", ";
        first = false;
        result += quoted_text(key) + ": " + nested_form(member);
      }
      return result + "}";
    }
    case Record::value_t::binary: {
      // Never made from the extractor's records; shown as the list of its bytes.
      std::string result = "[";
      for (std::uint8_t byte : value.get_binary()) {
        if (result.size() > 1) result += ", ";
        result += std::to_string(byte);
      }
      return result + "]";
    }
    case Record::value_t::null:
    case Record::value_t::discarded:
      break;
  }
  return "None";
}

std::string printed_entry(const Record& record, const char* key) {
  if (!record.is_object()) return "None";
  auto found = record.find(key);
  if (found == record.end()) return "None";
  return printed_form(*found);
}

std::string one_decimal_form(double value) {
  // printf rounds the exact binary value, ties to even.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace mirelune
