// The progress callback: a report of the extractor turned into its line.
#include "downloader/progress_hook.h"

#include <stdexcept>

#include "downloader/printed_form.h"

namespace mirelune {
namespace {

// Turns an amount into a double, with true counted as 1 and false as 0. `key` serves only the
// error text; null throws like a text does, so callers filter it out through present() first.
double number_of(const Record& value, const char* key) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  throw std::runtime_error(std::string("progress report has \"") + key +
                           "\" that is not a number: " + printed_form(value));
}

// Folds an absent key and a null into nullptr. The pointer leads into `report` itself, so it holds
// only while that record lives unchanged.
const Record* present(const Record& report, const char* key) {
  auto it = report.find(key);
  return it == report.end() || it->is_null() ? nullptr : &*it;
}

double total_of(const Record& report) {
  if (const Record* total = present(report, "total_bytes")) {
    double bytes = number_of(*total, "total_bytes");
    // A total of 0 counts as unknown and falls through: total_bytes 0 with total_bytes_estimate
    // 500 gives 500.
    if (bytes != 0) return bytes;
  }
  if (const Record* estimate = present(report, "total_bytes_estimate"))
    return number_of(*estimate, "total_bytes_estimate");
  // 0 stands for "no total known"; progress_hook then prints no line and does not divide by it.
  return 0;
}

// An absent key prints 0; a present one, null included, its printed form.
std::string shown(const Record& report, const char* key) {
  auto it = report.find(key);
  return it == report.end() ? "0" : printed_form(*it);
}

}  // namespace

void progress_hook(const Record& report, Output& out) {
  if (!report.is_object()) return;
  auto status = report.find("status");
  if (status == report.end() || !status->is_string()) return;
  const std::string& text = status->get_ref<const std::string&>();
  if (text == "downloading") {
    double total = total_of(report);
    const Record* downloaded_bytes = present(report, "downloaded_bytes");
    // Read before the total is tested, so a downloaded amount that is no number throws even when
    // no line would be printed.
    double downloaded = downloaded_bytes ? number_of(*downloaded_bytes, "downloaded_bytes") : 0;
    if (total > 0) {
      // 512 bytes of 2048 give 25, printed as "25.0%".
      double percent = downloaded / total * 100;
      out.line("Progress: " + one_decimal_form(percent) + "% - Speed: " + shown(report, "speed") +
               " - ETA: " + shown(report, "eta"));
    }
  } else if (text == "finished") {
    out.line("Download finished successfully");
  }
}

void add_progress_hook(OptionSet& options, Output& out) {
  // The record can hold only the callback's name; the callable itself goes into the separate
  // progress_hooks member.
  options.values["progress_hooks"] = Record::array({"progress_hook"});
  options.progress_hooks = {[&out](const Record& report) { progress_hook(report, out); }};
}

}  // namespace mirelune
