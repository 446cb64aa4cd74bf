// The JSON line writer. nlohmann's dump cannot give this layout (its separators carry no
// blank, it writes NaN as null and throws on ill-formed UTF-8), so the line is built by
// the program's own writer.
#include "backend/json_line.h"

#include "core/json_writer.h"
#include "core/real_form.h"

namespace mirelune {
namespace {

void append_real(std::string& out, double value) { out += format_real(value); }

const JsonLayout kLineLayout = {", ", ": ", append_real};

}  // namespace

std::string json_line(const Record& record) {
  std::string out;
  append_json(out, record, kLineLayout);
  return out;
}

}  // namespace mirelune
