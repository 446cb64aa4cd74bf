// The progress callback: which reports print, the percentage's rounding, and the printed
// forms of speed and ETA.
#include <gtest/gtest.h>

#include "downloader/printed_form.h"
#include "downloader/progress_hook.h"
#include "support/capture_output.h"

namespace mirelune {
namespace {

using testing_support::CaptureOutput;
// Checks how progress reports become printed lines, using tables of inputs and expected text.
// one_decimal_form is tested alone first; then JSON reports are parsed into a Record and given to
// progress_hook, which writes to a CaptureOutput whose lines are compared. A last test covers a
// total of the wrong type.
TEST(ProgressTest, PercentRoundsExactValueHalfToEven) {
  // Rounding follows the stored binary value. 12.25 is exact, a true tie, and goes to the even
  // 12.2; 12.35 is stored slightly below and gives 12.3, while 0.05 is stored slightly above and
  // gives 0.1.
  struct {
    double value;
    const char* text;
  } cases[] = {
      {45.3125, "45.3"}, {12.25, "12.2"},  {12.35, "12.3"}, {0.05, "0.1"},
      {99.96, "100.0"},  {105.0, "105.0"}, {0.0, "0.0"},
  };
  for (const auto& row : cases) EXPECT_EQ(row.text, one_decimal_form(row.value)) << row.value;
}

TEST(ProgressTest, LinesOfReports) {
  // The percentage is downloaded over total: 49 of 400 is 12.25, printed 12.2, and 4200000 of
  // 4000000 stays 105.0, uncapped. A null or zero total falls back to the estimate; with no
  // positive total nothing prints. A missing speed or ETA prints 0, but a null one prints None.
  struct {
    const char* report;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"status": "downloading", "total_bytes": 4000000, "downloaded_bytes": 400000, "speed": 500000.0, "eta": 7})",
       {"Progress: 10.0% - Speed: 500000.0 - ETA: 7"}},
      {R"({"status": "downloading", "total_bytes": 4000000, "downloaded_bytes": 1812500, "speed": 1250000.0, "eta": 2})",
       {"Progress: 45.3% - Speed: 1250000.0 - ETA: 2"}},
      {R"({"status": "downloading", "total_bytes": 400, "downloaded_bytes": 49})",
       {"Progress: 12.2% - Speed: 0 - ETA: 0"}},
      {R"({"status": "downloading", "total_bytes": 4000000, "downloaded_bytes": 4200000, "speed": null, "eta": null})",
       {"Progress: 105.0% - Speed: None - ETA: None"}},
      {R"({"status": "downloading", "total_bytes": 0, "total_bytes_estimate": 400, "downloaded_bytes": 100})",
       {"Progress: 25.0% - Speed: 0 - ETA: 0"}},
      {R"({"status": "downloading", "total_bytes": null, "total_bytes_estimate": 400.0, "downloaded_bytes": 100})",
       {"Progress: 25.0% - Speed: 0 - ETA: 0"}},
      {R"({"status": "downloading", "total_bytes": 1000, "total_bytes_estimate": 400, "downloaded_bytes": 100})",
       {"Progress: 10.0% - Speed: 0 - ETA: 0"}},
      {R"({"status": "downloading", "total_bytes": 1000, "speed": 1.5, "eta": 3.25})",
       {"Progress: 0.0% - Speed: 1.5 - ETA: 3.25"}},
      {R"({"status": "downloading", "total_bytes": 1000, "downloaded_bytes": null})",
       {"Progress: 0.0% - Speed: 0 - ETA: 0"}},
      {R"({"status": "downloading", "downloaded_bytes": 100})", {}},
      {R"({"status": "downloading", "total_bytes": null, "total_bytes_estimate": null, "downloaded_bytes": 100})",
       {}},
      {R"({"status": "downloading", "total_bytes": -1000, "downloaded_bytes": 100})", {}},
      {R"({"status": "downloading", "total_bytes": 0, "total_bytes_estimate": 0, "downloaded_bytes": 100})",
       {}},
      {R"({"status": "finished", "total_bytes": 4000000, "downloaded_bytes": 4000000})",
       {"Download finished successfully"}},
      {R"({"status": "error", "total_bytes": 1000, "downloaded_bytes": 100})", {}},
      {R"({"status": "Downloading", "total_bytes": 1000, "downloaded_bytes": 100})", {}},
      {R"({"total_bytes": 1000, "downloaded_bytes": 100})", {}},
  };
  for (const auto& row : cases) {
    // A new capture for each row keeps lines from an earlier report out of the comparison.
    CaptureOutput out;
    progress_hook(Record::parse(row.report), out);
    EXPECT_EQ(row.lines, out.lines) << row.report;
  }
}

TEST(ProgressTest, TotalThatIsNoNumberFails) {
  CaptureOutput out;
  EXPECT_THROW(
      progress_hook(Record::parse(R"({"status": "downloading", "total_bytes": "big"})"), out),
      std::runtime_error);
  // The failure has to come before any output, so no partial line is left behind.
  EXPECT_TRUE(out.lines.empty());
}

}  // namespace
}  // namespace mirelune
