// One extraction per address in a run: the records that a factory's extractors and download
// sessions share, and a download session whose first record answers the query in the same
// run of the program.
// POSIX only: the stand-ins are Python scripts started directly.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/yt_dlp_extractor.h"
#include "platform/file_system.h"
#include "support/capture_output.h"
#include "support/failure.h"
#include "support/script_folder.h"

namespace mirelune {
namespace {

using testing_support::CaptureOutput;
using testing_support::failure_of;
using testing_support::ScriptFolder;
using testing_support::StderrToFile;

class OneExtractionTest : public ::testing::Test {
 protected:
  OneExtractionTest() : factory_(output_, files_, folder_.file("bin/yt-dlp")) {}

  // The stand-in logs each run's arguments as a JSON line to bin/runs and what a
  // --load-info-json run read on its standard input to bin/stdin; `body` then has `args`,
  // `data` (that input) and `mark` (the progress mark, or None).
  void fake(const std::string& body) {
    folder_.python("bin/yt-dlp",
                   "import json, time\n"
                   "here = os.path.dirname(os.path.abspath(sys.argv[0]))\n"
                   "args = sys.argv[1:]\n"
                   "open(os.path.join(here, 'runs'), 'a').write(json.dumps(args) + '\\n')\n"
                   "data = sys.stdin.read() if '--load-info-json' in args else ''\n"
                   "open(os.path.join(here, 'stdin'), 'w').write(data)\n"
                   "mark = None\n"
                   "if '--progress-template' in args:\n"
                   "    t = args[args.index('--progress-template') + 1]\n"
                   "    mark = t[len('download:'):-len('%(progress)j')]\n"
                   "def out(text):\n"
                   "    sys.stdout.write(text + '\\n')\n"
                   "    sys.stdout.flush()\n" +
                       body);
  }

  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> all;
    std::string text = folder_.read("bin/runs");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
      all.push_back(Record::parse(text.substr(start, end - start)).get<std::vector<std::string>>());
    return all;
  }

  static bool has(const std::vector<std::string>& run, const std::string& argument) {
    return std::find(run.begin(), run.end(), argument) != run.end();
  }

  Record query(const std::string& url) {
    OptionSet options;
    options.values = {{"quiet", true}};
    return with_extractor(factory_, options, [&](Extractor& e) { return e.extract_info(url); });
  }

  // A download's option set as the downloader writes one: no "quiet", a progress hook.
  OptionSet download_options() {
    OptionSet options;
    options.values = {{"outtmpl", folder_.file("bin") + "/%(title)s.%(ext)s"},
                      {"format", "1+2"},
                      {"progress_hooks", {nullptr}}};
    options.progress_hooks = {[this](const Record& report) { reports_.push_back(report); }};
    return options;
  }
  std::unique_ptr<Extractor> open_download() { return factory_.open(download_options()); }
  std::unique_ptr<DownloadSession> start_session(const std::string& url) {
    return factory_.start_download_session(url, download_options(), SessionStart::expected);
  }

  ScriptFolder folder_;
  platform::RealFileSystem files_;
  CaptureOutput output_;
  YtDlpExtractorFactory factory_;
  std::vector<Record> reports_;
};

// The session of an address already queried (a download that falls back after another
// choice) runs from the record, not extracting the address again.
TEST_F(OneExtractionTest, AQueriedAddressIsNotExtractedAgainAndItsDownloadRunsFromTheRecord) {
  fake(R"(
if '-J' in args:
    out(json.dumps({'title': 't\u00fc', 'webpage_url': 'http://w', 'formats': [{'format_id': '1'}]}))
elif '-j' in args:
    out(json.dumps(dict(json.loads(data), reprinted=True)))
    out(mark + '{"status": "finished"}')
    out('[Merger] done')
)");
  const Record record = query("u");
  EXPECT_EQ("t\xc3\xbc", record["title"]);
  EXPECT_EQ(record, query("u"));
  ASSERT_EQ(1u, runs().size());

  std::unique_ptr<DownloadSession> session = start_session("u");
  ASSERT_NE(nullptr, session);
  Record listed = session->first_record();
  session->continue_download();
  std::vector<std::vector<std::string>> all = runs();
  ASSERT_EQ(2u, all.size());
  const std::vector<std::string> tail(all[1].end() - 4, all[1].end());
  EXPECT_EQ((std::vector<std::string>{"-j", "--no-simulate", "--load-info-json", "-"}), tail);
  EXPECT_FALSE(has(all[1], "u"));
  // ASCII alone, and without the address that the program would extract again after a
  // failed download.
  EXPECT_EQ("{\"title\":\"t\\u00fc\",\"formats\":[{\"format_id\":\"1\"}]}\n",
            folder_.read("bin/stdin"));
  EXPECT_EQ(true, listed["reprinted"]);
  EXPECT_EQ(std::vector<std::string>{"[Merger] done"}, output_.lines);
  ASSERT_EQ(1u, reports_.size());
  EXPECT_EQ("finished", reports_[0]["status"]);
}

// A download extractor's query downloads nothing; a session's first record is the query's
// answer, and its run goes on as the download.
TEST_F(OneExtractionTest, ASessionsFirstRecordIsTheQuerysAnswerInTheSameRun) {
  fake(R"(
out(json.dumps({'id': 'first', 'playlist_index': None, 'formats': []}))
out(mark + '{"status": "downloading", "downloaded_bytes": 1, "total_bytes": 2}')
out(json.dumps({'id': 'second'}))
out('[download] 100%')
)");
  std::unique_ptr<DownloadSession> session = start_session("-u");
  ASSERT_NE(nullptr, session);
  Record record = session->first_record();
  EXPECT_EQ("first", record["id"]);
  EXPECT_FALSE(session->playlist());  // a null "playlist_index" is no entry's
  EXPECT_TRUE(reports_.empty());      // the transfer's reports wait for the continuation
  EXPECT_TRUE(output_.lines.empty());
  session->continue_download();
  std::vector<std::vector<std::string>> all = runs();
  ASSERT_EQ(1u, all.size());
  const std::vector<std::string> tail(all[0].end() - 4, all[0].end());
  EXPECT_EQ((std::vector<std::string>{"-j", "--no-simulate", "--", "-u"}), tail);
  EXPECT_EQ(std::vector<std::string>{"[download] 100%"}, output_.lines);
  EXPECT_EQ(1u, reports_.size());
  // Its record serves later queries.
  EXPECT_EQ(record, query("-u"));
  EXPECT_EQ(1u, runs().size());
}

// A session abandoned, or destroyed unfinished, ends its run; a download extractor's
// query starts none.
TEST_F(OneExtractionTest, AnAbandonedSessionEndsItsRun) {
  fake(R"(
open(os.path.join(here, 'pid'), 'w').write(str(os.getpid()))
out(json.dumps({'id': 'a'}))
if '-J' not in args:
    time.sleep(60)
)");
  for (bool abandoned : {true, false}) {
    SCOPED_TRACE(abandoned ? "abandoned" : "destroyed");
    std::unique_ptr<DownloadSession> session = start_session(abandoned ? "u" : "v");
    ASSERT_NE(nullptr, session);
    if (abandoned) session->abandon();
    session.reset();
    int pid = std::stoi(folder_.read("bin/pid"));
    EXPECT_EQ(-1, ::kill(pid, 0));
    EXPECT_EQ(ESRCH, errno);
  }
  auto extractor = open_download();
  EXPECT_EQ("a", extractor->extract_info("w")["id"]);
  extractor->close();
  std::vector<std::vector<std::string>> all = runs();
  ASSERT_EQ(3u, all.size());
  EXPECT_TRUE(has(all[2], "-J"));
  EXPECT_FALSE(has(all[2], "--no-simulate"));
}

TEST_F(OneExtractionTest, AFailureBeforeTheRecordIsTheQuerysFailure) {
  fake("sys.stderr.write('ERROR: [generic] gone\\n')\nsys.exit(1)\n");
  StderrToFile quiet(folder_.file("stderr"));
  EXPECT_EQ("ERROR: [generic] gone", failure_of<ExtractorError>([&] { start_session("u"); }));
  EXPECT_EQ(1u, runs().size());
}

// A playlist's address: its run prints the first entry's record, and the session goes on
// through every entry in that same run. The entry's record is not kept as the address's: a
// query asks for the playlist's own. A run that prints no record keeps no session.
TEST_F(OneExtractionTest, APlaylistGoesOnInTheSameRun) {
  fake(R"(
if '-J' in args:
    out(json.dumps({'_type': 'playlist', 'entries': [{'id': 'a'}]}))
elif '-j' in args:
    out(json.dumps({'id': 'a', 'playlist_index': 1}))
    out('[download] a')
    out(json.dumps({'id': 'b', 'playlist_index': 2}))
    out('[download] b')
)");
  std::unique_ptr<DownloadSession> session = start_session("u");
  ASSERT_NE(nullptr, session);
  EXPECT_TRUE(session->playlist());
  EXPECT_EQ("a", session->first_record()["id"]);
  EXPECT_TRUE(output_.lines.empty());
  session->continue_download();
  EXPECT_EQ((std::vector<std::string>{"[download] a", "[download] b"}), output_.lines);
  ASSERT_EQ(1u, runs().size());
  EXPECT_EQ("playlist", query("u")["_type"]);
  std::vector<std::vector<std::string>> all = runs();
  ASSERT_EQ(2u, all.size());
  EXPECT_TRUE(has(all[1], "-J"));

  fake("out('[download] nothing to download')\n");
  EXPECT_EQ(nullptr, start_session("empty"));
  EXPECT_EQ((std::vector<std::string>{"[download] a", "[download] b"}),
            output_.lines);  // held, then dropped
}

}  // namespace
}  // namespace mirelune
