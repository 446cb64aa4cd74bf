// The value helpers: is a value empty, is a key present and not empty.
#include "core/values.h"

#include <cstdint>
#include <string>

namespace mirelune {

bool is_empty_value(const Record& value) {
  switch (value.type()) {
    case Record::value_t::null:
      return true;
    case Record::value_t::boolean:
      return !value.get<bool>();
    case Record::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case Record::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Record::value_t::number_float:
      return value.get<double>() == 0.0;
    case Record::value_t::string:
      // empty() is false for every text; the text itself decides.
      return value.get_ref<const std::string&>().empty();
    case Record::value_t::array:
    case Record::value_t::object:
      return value.empty();
    case Record::value_t::binary:
      return value.get_binary().empty();
    case Record::value_t::discarded:
      return true;
  }
  return true;
}

bool has_non_empty(const Record& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && !is_empty_value(*it);
}

}  // namespace mirelune
