/*
 * Runs the backend's entry point inside the test process, with captured output, the real file
 * system and scripted extractors, and checks the exit status, the record lines and the error text.
 * Captured text and extractor calls live for one test and pile up over its runs, so the tests that
 * loop clear the lines between runs. Together the cases pin down an order: arguments are parsed
 * first, the --path folder is made next, then the command and its URL are checked, and an
 * extractor is opened only after that.
 */
#include "backend/app.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "backend/options.h"
#include "core/output.h"
#include "platform/file_system.h"
#include "platform/native_files.h"
#include "platform/process_environment.h"
#include "support/fake_extractor.h"
#include "support/temp_folder.h"

namespace mirelune {
namespace {

using testing_support::FakeExtractorFactory;
namespace fs = std::filesystem;

// The program's own writer, so that the error stream's bytes are those the program writes.
struct StreamCapture {
  std::vector<std::string> lines;
  std::string err;
  // Both callbacks hold this object's address, so a StreamCapture has to stay where it was built:
  // a copy's output would still write into the first one.
  StreamOutput output{[this](std::string_view buffer) {
                        const std::string end = platform::line_end();
                        // Splits a buffer of whole lines and drops the line ends: "a\nb\n" gives
                        // "a" and "b", and the loop stops once the position equals the buffer's
                        // size. It relies on the buffer ending with a line end.
                        for (size_t at = 0; at < buffer.size();) {
                          size_t next = buffer.find(end, at);
                          lines.emplace_back(buffer.substr(at, next - at));
                          at = next + end.size();
                        }
                        return true;
                      },
                      platform::line_end(), [this](std::string_view line) { err += line; }};
};

class AppTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) {
    // Stands in for argv[0]. Messages are expected to show just its last part, "prog".
    args.insert(args.begin(), "/some/where/prog");
    return run_backend(args, out_.output, files_, extractors_);
  }

  std::string err_text() { return out_.err; }

  // Calling back() on an empty vector is undefined, so a run without output yields a marker that
  // an expectation can show.
  std::string last_line() { return out_.lines.empty() ? "(none)" : out_.lines.back(); }

  testing_support::TempFolder folder_;
  StreamCapture out_;
  platform::RealFileSystem files_;
  FakeExtractorFactory extractors_;
};

TEST_F(AppTest, FrontEndErrorRecords) {
  struct Case {
    std::vector<std::string> args;
    const char* record;
  };
  const Case cases[] = {
      {{"--command", "info"}, "{\"error\": \"URL is required for info command\"}"},
      {{"--command", "info", "--url", ""}, "{\"error\": \"URL is required for info command\"}"},
      {{"--command", "download", "--quality", "720"},
       "{\"error\": \"URL is required for download command\"}"},
      {{"--command", "download", "--url="},
       "{\"error\": \"URL is required for download command\"}"},
      {{"--command", "INFO", "--url", "u"}, "{\"error\": \"Unknown command: INFO\"}"},
      {{"--command", ""}, "{\"error\": \"Unknown command: \"}"},
      {{"--command", " info"}, "{\"error\": \"Unknown command:  info\"}"},
      {{"--command", "\xc3\xa9"}, "{\"error\": \"Unknown command: \\u00e9\"}"},
      // An empty --path sets no folder.
      {{"--command", "info", "--path", ""}, "{\"error\": \"URL is required for info command\"}"},
  };
  for (const Case& c : cases) {
    out_.lines.clear();
    EXPECT_EQ(kExitRecordError, run(c.args)) << c.record;
    EXPECT_EQ(std::vector<std::string>{c.record}, out_.lines);
  }
  // The error text is not cleared in the loop, so this one check covers all the cases, as does the
  // one on extractor calls.
  EXPECT_EQ("", err_text());
  EXPECT_TRUE(extractors_.calls.empty());
}

// The two scripts are used in the order they were queued, one per run. A failed query still exits
// with kExitOk, because its error is delivered as the record. The second run also shows that
// shortened option names are accepted.
TEST_F(AppTest, InfoWritesTheQueryRecordWithStatusZero) {
  FakeExtractorFactory::Script script;
  script.info = {{"title", "T\xc3\xa9"}, {"duration", 212.0}, {"formats", Record::array()}};
  extractors_.scripts.push_back(script);
  FakeExtractorFactory::Script failing;
  failing.info_error = "ERROR: no such video";
  extractors_.scripts.push_back(failing);

  EXPECT_EQ(kExitOk, run({"--command", "info", "--url", "U1", "--quality", "x", "--format", "y"}));
  EXPECT_EQ(kExitOk, run({"--com", "info", "--u", "U2"}));

  EXPECT_EQ((std::vector<std::string>{
                "{\"title\": \"T\\u00e9\", \"duration\": 212.0, \"uploader\": \"Unknown\", "
                "\"view_count\": 0, \"thumbnail\": \"\", \"formats\": []}",
                "{\"error\": \"ERROR: no such video\"}"}),
            out_.lines);
  // The extractor is closed after the failed query too.
  EXPECT_EQ((std::vector<std::string>{"open", "extract_info U1", "close", "open", "extract_info U2",
                                      "close"}),
            extractors_.calls);
  EXPECT_EQ("", err_text());
}

TEST_F(AppTest, FailedDownloadWritesItsResultRecordWithStatusZero) {
  // No script is queued here, so the fallback answers the run.
  extractors_.fallback.open_error = "cannot start yt-dlp";
  EXPECT_EQ(kExitOk, run({"--command", "download", "--url", "U"}));
  EXPECT_EQ("{\"success\": false, \"error\": \"cannot start yt-dlp\"}", last_line());
}

TEST_F(AppTest, PathIsCreatedBeforeTheErrorRecord) {
  struct Case {
    const char* folder;
    std::vector<std::string> args;
    const char* record;
  };
  const Case cases[] = {
      {"a/b", {"--command", "nope"}, "{\"error\": \"Unknown command: nope\"}"},
      {"c", {"--command", "download"}, "{\"error\": \"URL is required for download command\"}"},
  };
  for (const Case& c : cases) {
    out_.lines.clear();
    // For "a/b" neither level exists yet, so the run has to create both.
    fs::path target = folder_.path_of(c.folder);
    std::vector<std::string> args = c.args;
    args.push_back("--path=" + target.string());
    EXPECT_EQ(kExitRecordError, run(args)) << c.folder;
    EXPECT_TRUE(fs::is_directory(target)) << c.folder;
    EXPECT_EQ(std::vector<std::string>{c.record}, out_.lines);
  }
}

TEST_F(AppTest, PathNamingAFileIsAnUnexpectedFailure) {
  fs::path file = folder_.path_of("file");
  std::ofstream(file) << "keep";
  EXPECT_EQ(kExitFailure, run({"--command", "info", "--url", "U", "--path", file.string()}));
  EXPECT_TRUE(out_.lines.empty());
  // The failure comes before an extractor is opened, though the command and URL are valid.
  EXPECT_TRUE(extractors_.calls.empty());
  std::string expected = "prog: error: cannot create folder " + file.string() + ": ";
  std::string err = err_text();
  EXPECT_EQ(expected, err.substr(0, expected.size()));
  EXPECT_GT(err.size(), expected.size() + 1);  // the system's reason, then the line end
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(AppTest, FailureNamingAPathWithALineBreakStaysOneLine) {
  fs::path file = folder_.path_of("file");
  std::ofstream(file) << "keep";
  // The parent is a regular file, so the folder cannot be created and the failure message has to
  // quote this path.
  const std::string path = platform::join_path(file.string(), "a\nb\rc");
  EXPECT_EQ(kExitFailure, run({"--command", "info", "--url", "U", "--path", path}));
  std::string err = err_text();
  const std::string end = platform::line_end();
  // Fatal on purpose: with a shorter text the subtraction below would wrap around and substr would
  // throw.
  ASSERT_GE(err.size(), end.size());
  EXPECT_EQ(end, err.substr(err.size() - end.size()));
  // The closing line end is cut off first, so that the search finds only breaks inside the
  // message.
  err.resize(err.size() - end.size());
  EXPECT_EQ(std::string::npos, err.find_first_of("\r\n")) << err;
  // The breaks are expected as visible escapes, a backslash followed by a letter.
  EXPECT_NE(std::string::npos, err.find("a\\nb\\rc")) << err;
}

TEST_F(AppTest, HelpGoesToOutput) {
  // In the second case --command lacks its value, yet help wins because it comes first.
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--he", "--command"}}) {
    out_.lines.clear();
    EXPECT_EQ(kExitOk, run(args));
    EXPECT_EQ(help_lines("prog"), out_.lines);
  }
  EXPECT_EQ("", err_text());
}

TEST_F(AppTest, UsageErrorGoesToErrorStream) {
  // "-x" looks like an option, so --url is left without a value. Parsing fails before the --path
  // folder is made, which the check on "p" confirms.
  EXPECT_EQ(kExitUsage, run({"--command", "info", "--url", "-x", "--path", folder_.path_of("p")}));
  EXPECT_TRUE(out_.lines.empty());
  EXPECT_FALSE(fs::exists(folder_.path_of("p")));
  const std::string end = platform::line_end();
  EXPECT_EQ(
      usage_synopsis("prog") + end + "prog: error: argument --url: expected one argument" + end,
      err_text());
}

}  // namespace
}  // namespace mirelune
