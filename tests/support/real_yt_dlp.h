// The two yt-dlp programs that the unit tests of the real one run on: Debian 12's and the
// current one that set-up fetched (named by MIRELUNE_YT_DLP). A test without it is skipped,
// saying why.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace mirelune::testing_support {

/// Runs `check` with Debian 12's yt-dlp, or skips the running test where it is missing.
inline void on_debian12s_yt_dlp(const std::function<void(const std::string&)>& check) {
  if (!std::filesystem::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no /usr/bin/yt-dlp";
  check("/usr/bin/yt-dlp");
}

/// Runs `check` with the current yt-dlp, or skips the running test where none is named.
inline void on_the_current_yt_dlp(const std::function<void(const std::string&)>& check) {
  const char* named = std::getenv("MIRELUNE_YT_DLP");
  if (named == nullptr || *named == '\0')
    GTEST_SKIP() << "no current yt-dlp: MIRELUNE_YT_DLP is unset";
  if (!std::filesystem::is_regular_file(named))
    GTEST_SKIP() << "MIRELUNE_YT_DLP names no program: " << named;
  check(named);
}

}  // namespace mirelune::testing_support
