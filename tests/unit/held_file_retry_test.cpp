// The waits of an operation on a file that another program holds for a moment.
#include "platform/held_file_retry.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace mirelune {
namespace {

using std::chrono::milliseconds;

constexpr unsigned long kDone = 0, kHeld = 32, kOther = 2;

struct Attempts {
  std::vector<unsigned long> answers;  // one per attempt; the last repeats
  std::vector<long> waits;             // in milliseconds
  int attempts = 0;
  unsigned long code = 0;
};

Attempts attempt_with(std::vector<unsigned long> answers) {
  Attempts r{std::move(answers), {}, 0, 0};
  platform::HeldFileWaits waits;
  waits.sleep = [&](milliseconds wait) { r.waits.push_back(static_cast<long>(wait.count())); };
  r.code = platform::retry_while_held(
      [&] {
        size_t at = std::min<size_t>(static_cast<size_t>(r.attempts++), r.answers.size() - 1);
        return r.answers[at];
      },
      [](unsigned long code) { return code == kHeld; }, waits);
  return r;
}

TEST(HeldFileRetryTest, AFileHeldForAMomentIsTriedAgainWithGrowingWaits) {
  Attempts r = attempt_with({kHeld, kHeld, kHeld, kDone});
  EXPECT_EQ(kDone, r.code);
  EXPECT_EQ(4, r.attempts);
  EXPECT_EQ((std::vector<long>{10, 20, 40}), r.waits);
}

TEST(HeldFileRetryTest, AFileHeldLongerFailsWithItsCodeOnceTheWaitsAddUpToTheBound) {
  Attempts r = attempt_with({kHeld});
  EXPECT_EQ(kHeld, r.code);
  // Doubled up to a second each, the last cut to make five seconds in all.
  EXPECT_EQ((std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000, 730}), r.waits);
  EXPECT_EQ(12, r.attempts);
}

TEST(HeldFileRetryTest, SuccessAndOtherFailuresEndAtOnce) {
  for (unsigned long code : {kDone, kOther}) {
    Attempts r = attempt_with({code});
    EXPECT_EQ(code, r.code);
    EXPECT_EQ(1, r.attempts) << code;
    EXPECT_TRUE(r.waits.empty()) << code;
  }
  Attempts r = attempt_with({kHeld, kOther});
  EXPECT_EQ(kOther, r.code);
  EXPECT_EQ((std::vector<long>{10}), r.waits);
}

}  // namespace
}  // namespace mirelune
