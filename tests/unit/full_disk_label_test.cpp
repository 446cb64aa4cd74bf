// When a download run's failure is named a full disk.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "extractor/yt_dlp_run.h"

namespace mirelune {
namespace {

// Also the limit for a failed step: with one byte less than this free it is named a full disk,
// with exactly this much it is not.
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(FullDiskLabelTest, NamesAFullDiskOnlyForAWriteThatFoundNoSpace) {
  const std::string http = "ERROR: unable to download video data: HTTP Error 404: Not Found";
  const std::string ffmpeg = "ERROR: Postprocessing: Conversion failed!";
  const std::string told = "ERROR: unable to write data: [Errno 28] No space left on device";
  const std::string label = " (No space left on device)";
  struct {
    const char* name;
    std::string text;
    // In the order of the rows' values: the error stream told of a full disk, a post-processing
    // step failed, and the free bytes, or nullopt if unknown.
    FailureSigns signs;
    std::string expected;
  } cases[] = {
      {"a transfer's 404 on a nearly full disk", http, {false, false, 300 * 1024}, http},
      {"a transfer's 404 on an empty disk", http, {false, false, 0}, http},
      {"a transfer's 404, the space unknown", http, {false, false, std::nullopt}, http},
      {"the error stream told of a full disk", http, {true, false, 10 * kMiB}, http + label},
      {"the text says so already", told, {true, false, 0}, told},
      {"a step failed on a nearly full disk", ffmpeg, {false, true, kMiB - 1}, ffmpeg + label},
      {"a step failed with a MiB free", ffmpeg, {false, true, kMiB}, ffmpeg},
      {"a step failed, the space unknown", ffmpeg, {false, true, std::nullopt}, ffmpeg},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Free space counts only for a failed step, so a 404 stays unlabelled even with 0 bytes free.
    // Word from the error stream is enough by itself, even with 10 MiB free. A text that already
    // contains the phrase is returned unchanged, so the label is not doubled.
    EXPECT_EQ(row.expected, with_full_disk_named(row.text, row.signs));
  }
}

}  // namespace
}  // namespace mirelune
