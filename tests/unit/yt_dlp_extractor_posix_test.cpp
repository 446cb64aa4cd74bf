// The yt-dlp extractor against a scripted stand-in for the program (what it received,
// what it prints, how it ends).
// POSIX only: the stand-ins are Python scripts started directly.

#include "extractor/yt_dlp_extractor.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "extractor/media_probe.h"
#include "platform/file_system.h"
#include "platform/native_files.h"
#include "platform/process_environment.h"
#include "support/capture_output.h"
#include "support/failure.h"
#include "support/script_folder.h"

namespace mirelune {
namespace {

using testing_support::CaptureOutput;
using testing_support::failure_of;
using testing_support::ScriptFolder;
using testing_support::split_nul;
using testing_support::StderrToFile;

// The text a factory with an empty program path must fail with as soon as it is asked to open an
// extractor.
const char kNotFound[] =
    "extractor program yt-dlp not found beside the executable or on the search path";

// What reads the title's cut without a letter parted from its marks; the expression is
// tried on the real yt-dlp end to end.
const char kFitFrom[] = "%(mirelune_file_title).157B/%(mirelune_file_title)s/:";

// What every download run adds at its end, with the mark of its file lines written as X
// and the expression of the title's cut as REGEX.
const std::vector<std::string> kCheckedRun = {
    "--parse-metadata",
    "%(title)S:%(mirelune_file_title)s",
    "--parse-metadata",
    std::string(kFitFrom) + "REGEX",
    "--abort-on-unavailable-fragments",
    "--print",
    "post_process:mirelune-file-X:{\"processing\": %(filepath)j}",
    "--print",
    "after_move:mirelune-file-X:{\"finished\": %(filepath)j, \"duration\": %(duration|null)j}",
    "--print",
    "before_dl:mirelune-file-X:{\"downloading\": %(title|null)j, \"playlist_index\": "
    "%(playlist_index|null)j}",
    "--print",
    "playlist:mirelune-file-X:{\"playlist_end\": %(title|null)j}"};

// Makes the options of one run comparable with kCheckedRun. The mark differs from run to run and
// the title's expression is long, so both are swapped for fixed words. The list is taken by value,
// so the caller's copy keeps the real marks.
std::vector<std::string> with_file_mark_as_x(std::vector<std::string> options) {
  // Exactly 32 lower-case hex digits and a colon count as a mark. A mark of another shape stays in
  // the option as it is, and the comparison with kCheckedRun then fails and shows it.
  static const std::regex mark("mirelune-file-[0-9a-f]{32}:");
  for (std::string& option : options) {
    option = std::regex_replace(option, mark, "mirelune-file-X:");
    // Both conditions are needed: the option must start with the fixed source of the title's cut
    // and must name the group mirelune_fit. If the extractor stopped filling that field, the
    // option would stay unreplaced and differ from the expected "REGEX".
    if (option.rfind(kFitFrom, 0) == 0 && option.find("(?P<mirelune_fit>") != std::string::npos)
      option = std::string(kFitFrom) + "REGEX";
  }
  // Order and number of the options are unchanged, so positions found in the received list still
  // hold in this one.
  return options;
}

// Shared ground of the tests: fake() writes the program, open() builds an extractor that starts
// it, and received() or received_options() read back what the latest run was given. The order of
// the members matters, since they are destroyed in reverse: factory_ goes before the output, the
// file system and the folder it was built with.
class YtDlpExtractorTest : public ::testing::Test {
 protected:
  // The stand-in first writes its current folder and its arguments to bin/args.
  std::string fake(const std::string& body) {
    // The body follows the recording lines, so the arguments are stored even if the body then
    // fails or kills itself, and it can use "here", the folder of the script. os.fsencode gives
    // back the raw bytes of an argument. An argument cannot hold a NUL, so the separator is
    // unambiguous. The file is opened with "wb": a second run replaces the record of the first.
    return folder_.python(
        "bin/yt-dlp",
        "here = os.path.dirname(os.path.abspath(sys.argv[0]))\n"
        "open(os.path.join(here, 'args'), 'wb').write(b'\\0'.join([os.fsencode(os.getcwd())]"
        " + [os.fsencode(a) for a in sys.argv[1:]]))\n" +
            body);
  }

  // Builds a new factory for each call and keeps it in factory_, so the latest one stays alive
  // while the test uses the extractor. Option sets are checked here already: an entry that cannot
  // be handed on throws before a program is started.
  std::unique_ptr<Extractor> open(Record values, std::vector<ProgressHook> hooks = {},
                                  std::string folder = "") {
    // A test that sets program_ beforehand keeps its own path; otherwise the path fake() writes to
    // is used, whether or not a script has been written there yet.
    if (program_.empty()) program_ = folder_.file("bin/yt-dlp");
    factory_ = std::make_unique<YtDlpExtractorFactory>(output_, files_, program_);
    OptionSet options;
    options.values = std::move(values);
    options.progress_hooks = std::move(hooks);
    options.folder = std::move(folder);
    return factory_->open(options);
  }

  // The script puts a NUL between the items and none after the last, so one is added to end the
  // last item like the others. The first item is the folder the program ran in, the arguments
  // follow.
  std::vector<std::string> received() const { return split_nul(folder_.read("bin/args") + '\0'); }

  // What the program received after its current folder and the fixed leading options.
  std::vector<std::string> received_options() const {
    // Checks the fixed start of a run and cuts it off, so that the tests compare only what their
    // own option set brings about.
    std::vector<std::string> all = received();
    // The program runs in its own folder, not in the folder of the test. --ignore-config keeps
    // yt-dlp's configuration files out, since a setting there would change what a run does and
    // prints; --encoding utf-8 settles how its output is to be read.
    std::vector<std::string> head = {folder_.file("bin"), "--ignore-config", "--encoding", "utf-8"};
    EXPECT_GE(all.size(), head.size());
    auto head_end = all.begin() + static_cast<std::ptrdiff_t>(head.size());
    EXPECT_EQ(head, std::vector<std::string>(all.begin(), head_end));
    return std::vector<std::string>(head_end, all.end());
  }

  ScriptFolder folder_;
  platform::RealFileSystem files_;
  // Receives the program's output lines that the extractor does not take for itself; tests read
  // them from its "lines".
  CaptureOutput output_;
  // Empty means not chosen yet: the first open() then fills it in, and later calls keep the value.
  std::string program_;
  std::unique_ptr<YtDlpExtractorFactory> factory_;
};

// Each row sends an option set through a query and compares the arguments. The options come out in
// the order of the entries, so the Record has to keep insertion order. An entry may also yield
// nothing: a null format, an empty list of hooks, and "quiet", which adds --quiet to a download
// but not to a query.
TEST_F(YtDlpExtractorTest, MapsTheOptionSetForAQuery) {
  fake("print('{}')\n");
  // The expected paths of the last row start from the test's own folder. The program runs
  // elsewhere, so a relative path handed over unchanged would point into the program's folder.
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  // Becomes a single --postprocessor-args value, with each item in single quotes so that it is
  // split again into the same items. A quote inside an item closes the quoting, stands in double
  // quotes and opens it again: it's becomes 'it'"'"'s'. An empty item stays as '' and is not lost.
  const Record audio_args = {"-acodec", "libmp3lame", "-ab", "192k", "-ar",
                             "44100",   "-ac",        "2",   "-f",   "mp3"};
  struct {
    const char* name;
    Record values;
    // What stands between the fixed leading options and the end that the loop adds.
    std::vector<std::string> expected;
  } cases[] = {
      {"query", {{"quiet", true}}, {}},
      {"mp3 download set",
       {{"outtmpl", "/d/%(title)s.%(ext)s"},
        {"format", "bestaudio/best"},
        {"noplaylist", false},
        {"retries", 3},
        {"fragment_retries", 3},
        {"ignoreerrors", false},
        {"postprocessors",
         {{{"key", "FFmpegExtractAudio"}, {"preferredcodec", "mp3"}, {"preferredquality", "192"}}}},
        {"postprocessor_args", {{"FFmpegExtractAudio", audio_args}}},
        {"ffmpeg_location", "/opt/ff/ffmpeg.exe"}},
       {"-o", "/d/%(title)s.%(ext)s", "-f", "bestaudio/best", "--yes-playlist", "--retries", "3",
        "--fragment-retries", "3", "--abort-on-error", "--use-postprocessor",
        "FFmpegExtractAudio:preferredcodec=mp3;preferredquality=192", "--postprocessor-args",
        "ExtractAudio:'-acodec' 'libmp3lame' '-ab' '192k' '-ar' '44100' '-ac' '2' '-f' 'mp3'",
        "--ffmpeg-location", "/opt/ff/ffmpeg.exe"}},
      {"video set, other values",
       {{"format", nullptr},
        {"noplaylist", true},
        {"ignoreerrors", true},
        {"retries", "infinite"},
        {"postprocessors", {{{"key", "FFmpegVideoConvertor"}, {"preferedformat", "mp4"}}}}},
       {"--no-playlist", "--no-abort-on-error", "--retries", "infinite", "--use-postprocessor",
        "FFmpegVideoConvertor:preferedformat=mp4"}},
      {"quoting and relative paths",
       {{"postprocessor_args", {{"ffmpeg", {"it's", "a b", "", "%", "\"\\"}}}},
        {"outtmpl", "dl/%(title)s.%(ext)s"},
        {"ffmpeg_location", "ff/ffmpeg"},
        {"progress_hooks", Record::array()}},
       {"--postprocessor-args", "ffmpeg:'it'\"'\"'s' 'a b' '' '%' '\"\\'", "-o",
        std::string(cwd) + "/dl/%(title)s.%(ext)s", "--ffmpeg-location",
        std::string(cwd) + "/ff/ffmpeg"}},
  };
  // The rows are taken by non-const reference because the common end of a query is appended to the
  // expected list.
  for (auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The address "-x" looks like an option. It has to arrive behind "--", where it is read as an
    // address, and the printed "{}" comes back as an empty record.
    EXPECT_EQ(Record::object(), open(row.values)->extract_info("-x"));
    row.expected.insert(row.expected.end(), {"-J", "--", "-x"});
    EXPECT_EQ(row.expected, received_options());
  }
}

// The folder put before a relative template is plain text, but this one contains "%(id)s". Its
// percent sign has to be doubled, so "100%(id)s" is written as "100%%(id)s" while the fields of
// the template itself stay fields.
TEST_F(YtDlpExtractorTest, TheFolderOfARelativeTemplateIsNotReadAsFields) {
  fake("print('{}')\n");
  std::string work = folder_.file("100%(id)s");
  std::filesystem::create_directory(work);
  char saved[4096];
  ASSERT_NE(nullptr, ::getcwd(saved, sizeof saved));
  // The current folder belongs to the whole process. The extractor must be opened and run while it
  // is changed, since that is when the template is made absolute, and it is set back before the
  // results are compared.
  ASSERT_EQ(0, ::chdir(work.c_str()));
  open({{"outtmpl", "%(title)s.%(ext)s"}})->extract_info("u");
  ASSERT_EQ(0, ::chdir(saved));
  std::string escaped = folder_.path() + "/100%%(id)s/%(title)s.%(ext)s";
  EXPECT_EQ((std::vector<std::string>{"-o", escaped, "-J", "--", "u"}), received_options());
}

// The folder given as a path goes into the template absolute and as plain text: a "%" or a
// "$" in it is no field and no variable.
TEST_F(YtDlpExtractorTest, TheFolderGivenAsAPathIsPlainTextOfTheTemplate) {
  fake("print('{}')\n");
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  const std::string here(cwd);
  // A percent sign is doubled. A dollar sign is written as a field that is not there with "$" as
  // its default, so yt-dlp prints the sign only after variables have had no chance to match. The
  // braces after it need no change. A slash at the end of the folder is not doubled, and an
  // absolute folder does not get the current one in front.
  struct {
    std::string folder;
    std::string in_template;
  } cases[] = {
      {"50%", here + "/50%%/%(title)s.%(ext)s"},
      {"a%(id)s/", here + "/a%%(id)s/%(title)s.%(ext)s"},
      {"/d/b", "/d/b/%(title)s.%(ext)s"},
      {"$HOME${HOME}",
       here + "/%(mirelune_literal|$)sHOME%(mirelune_literal|$)s{HOME}/%(title)s.%(ext)s"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.folder);
    open({{"outtmpl", "%(title)s.%(ext)s"}, {"quiet", true}}, {}, row.folder)->extract_info("u");
    EXPECT_EQ((std::vector<std::string>{"-o", row.in_template, "-J", "--", "u"}),
              received_options());
  }
}

// The addresses are chosen to go wrong if anything on the way reads them: as options, as template
// fields, as shell text, or as something to trim or split. They must arrive byte for byte, in
// order and including the empty one.
TEST_F(YtDlpExtractorTest, DownloadHandsEachAddressOverAsItIsInTheProgramsFolder) {
  fake("");
  const std::vector<std::string> urls = {"-x",     "--exec=touch F", "",
                                         " a b ",  "line\nbreak",    "\xc3\xbcn\xc3\xaf",
                                         "%(id)s", "$(touch G)"};
  // "progress_hooks" in the values holds one null for each callable passed beside it; numbers that
  // do not match are refused.
  auto extractor =
      open({{"outtmpl", "/d/%(title)s"}, {"progress_hooks", {nullptr}}}, {[](const Record&) {}});
  extractor->download(urls);
  extractor->close();
  EXPECT_EQ(folder_.file("bin"), received().front());
  std::vector<std::string> options = with_file_mark_as_x(received_options());
  // Seven options belong to this set alone: "-o" and its template, --newline, --progress,
  // --progress-template and its value, and the "--" before the addresses. The check is fatal
  // because options[5] is read next.
  ASSERT_EQ(7u + kCheckedRun.size() + urls.size(), options.size());
  // The progress template carries a mark made anew for the run, so its shape is matched first and
  // a fixed word then takes its place for the comparison of the whole list.
  EXPECT_TRUE(std::regex_match(
      options[5], std::regex("download:mirelune-progress-[0-9a-f]{32}:%\\(progress\\)j")))
      << options[5];
  options[5] = "TEMPLATE";
  // The title field of the template has become the shortened title, which the --parse-metadata
  // options of kCheckedRun fill in.
  std::vector<std::string> expected = {"-o",
                                       "/d/%(mirelune_fit,mirelune_file_title,title).157B",
                                       "--newline",
                                       "--progress",
                                       "--progress-template",
                                       "TEMPLATE"};
  expected.insert(expected.end(), kCheckedRun.begin(), kCheckedRun.end());
  expected.push_back("--");
  expected.insert(expected.end(), urls.begin(), urls.end());
  EXPECT_EQ(expected, options);
  // The program runs in "bin", so a "touch" started through --exec or by a shell would have left
  // its file there.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("bin/F")));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("bin/G")));

  // Without a template or hooks neither -o nor a progress template is passed, but the additions of
  // kCheckedRun remain, since the finished files are reported through them. "quiet" does show up
  // in a download.
  open({{"quiet", true}})->download({"u"});
  expected = {"--quiet", "--newline"};
  expected.insert(expected.end(), kCheckedRun.begin(), kCheckedRun.end());
  expected.insert(expected.end(), {"--", "u"});
  EXPECT_EQ(expected, with_file_mark_as_x(received_options()));
}

// In a download the title is replaced by a list of alternatives, of which yt-dlp takes the first
// that has a value, cut to 157 bytes by ".157B". Bytes are counted because a title in a non-Latin
// script needs several per letter.
TEST_F(YtDlpExtractorTest, OnlyADownloadFitsTheTitleToAFileName) {
  fake("print('{}')\n");
  // In the second row "%%(title)s" is an escaped percent sign followed by plain text, so it must
  // stay, while both real title fields after it are replaced. A template without a title passes
  // unchanged.
  struct {
    const char* outtmpl;
    const char* in_download;
  } cases[] = {
      {"/d/%(title)s.%(ext)s", "/d/%(mirelune_fit,mirelune_file_title,title).157B.%(ext)s"},
      {"/d/%%(title)s/%(title)s-%(title)s",
       "/d/%%(title)s/%(mirelune_fit,mirelune_file_title,title).157B-"
       "%(mirelune_fit,mirelune_file_title,title).157B"},
      {"/d/%(id)s.%(ext)s", "/d/%(id)s.%(ext)s"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.outtmpl);
    open({{"outtmpl", row.outtmpl}})->download({"u"});
    std::vector<std::string> options = received_options();
    ASSERT_GE(options.size(), 2u);
    // Only the template is of interest here; the rest of a download's options is compared in full
    // in the test before.
    EXPECT_EQ((std::vector<std::string>{"-o", row.in_download}),
              std::vector<std::string>(options.begin(), options.begin() + 2));
    // A query gets the template as it was given, since the fields that would hold the shortened
    // title are filled in by options that only a download passes.
    open({{"outtmpl", row.outtmpl}, {"quiet", true}})->extract_info("u");
    EXPECT_EQ((std::vector<std::string>{"-o", row.outtmpl, "-J", "--", "u"}), received_options());
  }
}

TEST_F(YtDlpExtractorTest, DownloadReportsTheFinishedFilesAndABrokenStepsFailure) {
  std::string out = folder_.file("out");
  std::filesystem::create_directory(out);
  fake(R"(
import json
prints = [a.split(':', 1)[1] for a in sys.argv if a.startswith(('post_process:', 'after_move:'))]
processing, finished = prints
out = os.path.join(os.path.dirname(here), 'out')
# A missing duration as newer versions print it: the default, unquoted.
def event(template, path, duration=None):
    line = template.replace('%(filepath)j', json.dumps(path))
    duration = 'null' if duration is None else json.dumps(duration)
    print(line.replace('%(duration|null)j', duration), flush=True)
if os.environ.get('MIRELUNE_FAKE_FAIL'):
    event(processing, os.path.join(out, 'x.mp4'))
    for name in ['x.mp4', 'x.temp.mp4', 'x.mkv', 'x.webm', 'x.f1.mp4', 'y.temp.mp4']:
        open(os.path.join(out, name), 'w').close()
    sys.stderr.write('ERROR: Postprocessing: Conversion failed!\n')
    sys.exit(1)
event(processing, os.path.join(out, 'a.mp4'))
event(finished, os.path.join(out, 'a.mkv'), 30.04)
event(finished, os.path.join(out, 'b.mkv'))
print('mirelune-file-00000000000000000000000000000000:{"finished": "forged"}')
)");
  // The convertor step explains why the finished file can have another name than the one reported
  // as being processed: a.mp4 goes in, a.mkv comes out.
  const Record values = {
      {"outtmpl", out + "/%(title)s.%(ext)s"},
      {"postprocessors", {{{"key", "FFmpegVideoConvertor"}, {"preferedformat", "mkv"}}}}};
  std::vector<DownloadedFile> files = open(values)->download({"u"});
  // Three marked reports were printed, but the "processing" one for a.mp4 announces a file that is
  // still being worked on and is not returned.
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ(out + "/a.mkv", files[0].path);
  // The number is passed through as printed; a null duration, as for b.mkv, becomes an empty
  // optional and not zero.
  EXPECT_EQ(std::optional<double>(30.04), files[0].duration);
  EXPECT_EQ(out + "/b.mkv", files[1].path);
  EXPECT_EQ(std::nullopt, files[1].duration);
  // A line with a mark other than this run's is ordinary text, whatever it claims. It reaches the
  // output and adds no file to the result.
  EXPECT_EQ(std::vector<std::string>{"mirelune-file-00000000000000000000000000000000:"
                                     "{\"finished\": \"forged\"}"},
            output_.lines);

  ::setenv("MIRELUNE_FAKE_FAIL", "1", 1);
  // Takes up the error text of the failing run, which would otherwise mix with the output of the
  // tests.
  StderrToFile quiet(folder_.file("stderr"));
  try {
    open(values)->download({"u"});
    ADD_FAILURE() << "download succeeded";
  } catch (const ExtractorError& error) {
    // The "ERROR:" text on the error stream is used as the message, not the bare exit status.
    EXPECT_EQ(std::string("ERROR: Postprocessing: Conversion failed!"), error.what());
  }
  ::unsetenv("MIRELUNE_FAKE_FAIL");
}

// yt-dlp ended by force may end with status 0: a run that ends well before an entry that
// went to its download had its file, or after an entry of a playlist before that
// playlist's end, fails with the files it finished.
TEST_F(YtDlpExtractorTest, ARunThatEndsWellBeforeAnEntrysFileOrItsPlaylistsEndFails) {
  // The script replays a list of events from the environment and then ends with status 0, so a
  // failure can come only from what was reported or left out. The playlist index goes in as raw
  // text, which lets a row print 1, null or the quoted "null".
  const std::string out = folder_.file("out");
  fake(R"(
import json
prints = {a.split(':', 1)[0]: a.split(':', 1)[1] for a in sys.argv
          if a.startswith(('before_dl:', 'after_move:', 'playlist:'))}
for kind, value, index in json.loads(os.environ['MIRELUNE_FAKE_EVENTS']):
    if kind == 'entry':
        print(prints['before_dl'].replace('%(title|null)j', json.dumps(value))
              .replace('%(playlist_index|null)j', index), flush=True)
    elif kind == 'file':
        print(prints['after_move'].replace('%(filepath)j', json.dumps(value))
              .replace('%(duration|null)j', 'null'), flush=True)
    else:
        print(prints['playlist'].replace('%(title|null)j', json.dumps(value)), flush=True)
)");
  StderrToFile quiet(folder_.file("stderr"));  // the probes of files that are not there
  const char* kCut = "the download ended before the end of its playlist";
  // An entry waits for its file, and an entry with an index also waits for the end of its
  // playlist. With entry A, its file and entry B, both B's file and the end are missing, and the
  // text about B is the one expected. A later file does not make up for an earlier entry: if only
  // b.mp4 arrives, A is still reported, and b.mp4 is carried by the failure.
  struct {
    const char* name;
    const char* events;  // [kind, title or file name, the entry's playlist index as printed]
    std::vector<std::string> finished;  // the files returned, or carried by the failure
    const char* error;                  // nullptr: the run succeeds
  } cases[] = {
      {"a video", R"([["entry", "A", "null"], ["file", "a.mp4", ""]])", {"a.mp4"}, nullptr},
      {"a video, its index as Debian 12's yt-dlp prints none",
       R"([["entry", "A", "\"null\""], ["file", "a.mp4", ""]])",
       {"a.mp4"},
       nullptr},
      {"a video without its file",
       R"([["entry", "A", "null"]])",
       {},
       "the download of \"A\" ended without a finished file"},
      {"a playlist",
       R"([["entry", "A", "1"], ["file", "a.mp4", ""], ["entry", "B", "2"],
           ["file", "b.mp4", ""], ["end", "list", ""]])",
       {"a.mp4", "b.mp4"},
       nullptr},
      {"an empty playlist", R"([["end", "list", ""]])", {}, nullptr},
      {"playlists in a playlist",
       R"([["entry", "A", "1"], ["file", "a.mp4", ""], ["end", "one", ""],
           ["entry", "B", "1"], ["file", "b.mp4", ""], ["end", "two", ""], ["end", "all", ""]])",
       {"a.mp4", "b.mp4"},
       nullptr},
      {"a playlist ended between its entries",
       R"([["entry", "A", "1"], ["file", "a.mp4", ""]])",
       {"a.mp4"},
       kCut},
      {"a playlist ended in an entry",
       R"([["entry", "A", "1"], ["file", "a.mp4", ""], ["entry", "B", "2"]])",
       {"a.mp4"},
       "the download of \"B\" ended without a finished file"},
      {"an entry left without its file",
       R"([["entry", "A", "1"], ["entry", "B", "2"], ["file", "b.mp4", ""],
           ["end", "list", ""]])",
       {"b.mp4"},
       "the download of \"A\" ended without a finished file"},
      {"an entry without a title",
       R"([["entry", null, "null"]])",
       {},
       "the download of an entry ended without a finished file"},
      {"no entry at all", "[]", {}, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string events = row.events;
    // The rows name files briefly; the script has to print full paths. Searching with the quotes
    // matches a whole JSON string, and at + 1 leaves the opening quote in place.
    for (std::string name : {"a.mp4", "b.mp4"}) {
      size_t at = events.find('"' + name + '"');
      if (at != std::string::npos) events.replace(at + 1, name.size(), out + "/" + name);
    }
    ::setenv("MIRELUNE_FAKE_EVENTS", events.c_str(), 1);
    std::vector<std::string> expected;
    for (const std::string& name : row.finished) expected.push_back(out + "/" + name);
    std::vector<std::string> finished;
    // Stands for success, so a row without an error text and a run without a failure compare as
    // equal strings.
    std::string error = "(none)";
    try {
      // download() is evaluated before the loop starts. If it throws, nothing has been added yet,
      // and the files come from the exception alone.
      for (const DownloadedFile& file :
           open({{"outtmpl", out + "/%(title)s.%(ext)s"}})->download({"u"}))
        finished.push_back(file.path);
    } catch (const ExtractorError& failure) {
      error = failure.what();
      // A caller can still use what was finished before the failure, so the exception has to carry
      // those files in the order they were reported.
      for (const DownloadedFile& file : failure.finished_files) finished.push_back(file.path);
    }
    EXPECT_EQ(row.error ? row.error : "(none)", error);
    EXPECT_EQ(expected, finished);
  }
  ::unsetenv("MIRELUNE_FAKE_EVENTS");
}

TEST_F(YtDlpExtractorTest, MediaAsTheProbeAndFfmpegNextToItReadIt) {
  // The path is the streams and the file the probe lists, "+" for a line end and "~" for
  // a carriage return. Before them it lists one packet a second up to the stated time (3
  // where it states none): half of them for a path that holds "short"; it says the last
  // one is corrupt for "cut" and one in the middle for "corrupt", "File ended prematurely"
  // for "ended", a content complaint for "complains", and ends itself by a signal for
  // "killed". FFmpeg says its read stopped by an error for "stopped" and ends itself by a
  // signal for "signal". Each writes its arguments beside it.
  const std::string keep_args =
      "open(sys.argv[0] + '.args', 'w').write('\\0'.join(sys.argv[1:]))\n"
      "answer = sys.argv[sys.argv.index('-i') + 1 if '-i' in sys.argv else -1][len('file:'):]\n"
      "import re, signal\n";
  // With no word it knows in the path, this FFmpeg says nothing and ends with status 0, which
  // stands for a read that met no error.
  folder_.python("ff/ffmpeg", keep_args +
                                  "if 'signal' in answer: os.kill(os.getpid(), signal.SIGKILL)\n"
                                  "if 'stopped' in answer:\n"
                                  "    sys.stderr.write('file:' + answer + ': Input/output "
                                  "error\\n')\n");
  // The number of packets follows the first "duration=" with digits in the path. For 20.000000
  // that is 20 packets at seconds 0 to 19, so the read reaches 20; with "short" it is 10 packets
  // and the read stops at 10. "N/A" and "inf" do not match and give 3.
  folder_.python(
      "ff/ffprobe",
      keep_args +
          "if answer == 'bad': sys.stderr.write('bad: Invalid data\\n\\n'); sys.exit(1)\n"
          "if 'killed' in answer: os.kill(os.getpid(), signal.SIGKILL)\n"
          "stated = re.search(r'duration=([0-9.]+)', answer)\n"
          "read = int(float(stated.group(1))) if stated else 3\n"
          "read //= 2 if 'short' in answer else 1\n"
          "for i in range(read):\n"
          "    print('packet|stream_index=0|pts_time=%d|dts=%d|duration_time=1|flags=K_' % (i, "
          "i))\n"
          "    if ('cut' in answer and i == read - 1) or ('corrupt' in answer and i == read // "
          "2):\n"
          "        sys.stderr.write('[mov] Packet corrupt (stream = 0, dts = %d).\\n' % i)\n"
          "if 'ended' in answer: sys.stderr.write('[matroska] File ended prematurely\\n')\n"
          "if 'complains' in answer: sys.stderr.write('[null] non monotonically increasing "
          "dts\\n')\n"
          "sys.stdout.write(answer.replace('+', '\\n').replace('~', '\\r'))\n");
  fake("");
  // Only FFmpeg is named in the options. The probe program has to be found beside it.
  auto extractor = open({{"ffmpeg_location", folder_.file("ff/ffmpeg")}});
  const std::string video = "stream|index=0|codec_type=video|disposition:attached_pic=0+";
  static const struct {
    const char* streams;
    const char* format;
    const char* name;
    // The expected count comes from nb_streams, not from the stream lines: most rows say 2 and
    // list one stream. A value that is no number counts as 0.
    int count;
    // The start time is taken off: 30.0 with a start at 10.0 gives 20.0. "N/A" and "inf" give no
    // duration.
    std::optional<double> duration;
    // Three outcomes: read to the end, ended early, or no verdict. A small gap is accepted, as for
    // 83.35, where the packets reach 83. A corrupt last packet means a cut file, a corrupt one in
    // the middle (packet 10 of 20) does not.
    std::optional<bool> complete;
    // Names the program that could not finish its work. It is empty when there is a verdict,
    // including the verdict that the file is incomplete.
    const char* unfinished;
  } cases[] = {
      {"v", "nb_streams=2|duration=83.350000", "", 2, 83.35, true, ""},
      {"", "nb_streams=0|duration=N/A", "", 0, std::nullopt, true, ""},
      {"v", "duration=3.5|nb_streams=1~", "", 1, 3.5, true, ""},  // Windows line ends
      {"v", "nb_streams=x|duration=inf", "", 0, std::nullopt, true, ""},
      {"v", "nb_streams=2|start_time=10.0|duration=30.0", "", 2, 20.0, true, ""},
      {"v", "nb_streams=2|duration=20.000000", "cut", 2, 20.0, false, ""},
      {"v", "nb_streams=2|duration=20.000000", "short", 2, 20.0, false, ""},
      {"v", "nb_streams=2|duration=20.000000", "ended", 2, 20.0, false, ""},
      {"v", "nb_streams=2|duration=20.000000", "corrupt", 2, 20.0, true, ""},
      {"v", "nb_streams=2|duration=20.000000", "complains", 2, 20.0, true, ""},
      {"v", "nb_streams=2|duration=20.000000", "killed", 0, std::nullopt, std::nullopt, "ffprobe"},
      // A stated time measures the read: FFmpeg is not asked.
      {"v", "nb_streams=2|duration=3.000000", "stopped signal", 2, 3.0, true, ""},
      // None stated: FFmpeg's read says whether an error stopped it.
      {"v", "nb_streams=2|duration=N/A", "", 2, std::nullopt, true, ""},
      {"v", "nb_streams=2|duration=N/A", "stopped", 2, std::nullopt, false, ""},
      {"v", "nb_streams=2|duration=N/A", "signal", 2, std::nullopt, std::nullopt, "ffmpeg"},
  };
  StderrToFile quiet(folder_.file("stderr"));
  std::string first;
  for (const auto& c : cases) {
    // The "+" before the name ends the format line, so the word that steers the scripts is printed
    // as a line of its own and does not alter the values under test.
    const std::string printed = (*c.streams ? video : "") + "format|" + c.format + "+" + c.name;
    if (first.empty()) first = printed;
    std::optional<MediaProbe> probe = extractor->probe_media(printed);
    ASSERT_TRUE(probe) << printed;
    EXPECT_EQ(c.count, probe->streams) << printed;
    EXPECT_EQ(c.duration, probe->duration) << printed;
    EXPECT_EQ(c.complete, probe->complete) << printed;
    EXPECT_EQ(c.unfinished, probe->unfinished) << printed;
  }
  // One program where the file states its time: the probe lists the streams, the file and
  // every packet; nothing is decoded.
  std::filesystem::remove(folder_.file("ff/ffmpeg.args"));
  // "file:" keeps FFmpeg's programs from reading the start of a path with a colon as the name of a
  // protocol.
  const std::string path = "file:" + first;
  extractor->probe_media(first);
  EXPECT_EQ((std::vector<std::string>{
                "-v", "warning", "-show_entries",
                "format=nb_streams,duration,start_time:stream=index,codec_type,start_time,"
                "duration:stream_disposition=attached_pic:packet=stream_index,pts_time,dts,"
                "dts_time,duration_time,flags",
                "-of", "compact", path}),
            split_nul(folder_.read("ff/ffprobe.args")));
  // The arguments left by the rows above were removed before this probe, so a file here would mean
  // that FFmpeg was started although the duration was stated.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("ff/ffmpeg.args")));
  // Where it states none, FFmpeg demuxes the video and audio streams, without -xerror.
  const std::string unstated = video + "format|duration=N/A+";
  extractor->probe_media(unstated);
  // Copying into the null format reads the packets without decoding or writing them. "V" leaves
  // out attached pictures, and the "?" lets a file without video or without audio pass instead of
  // failing the run.
  EXPECT_EQ((std::vector<std::string>{"-nostdin", "-hide_banner", "-nostats", "-v", "error", "-i",
                                      "file:" + unstated, "-map", "0:V?", "-map", "0:a?", "-c",
                                      "copy", "-f", "null", "-"}),
            split_nul(folder_.read("ff/ffmpeg.args")));
  // Here the probe program itself refuses the file with a message and an exit status. That is an
  // error with its text, line ends trimmed, and not a probe without a verdict.
  try {
    extractor->probe_media("bad");
    ADD_FAILURE() << "probe succeeded";
  } catch (const ExtractorError& error) {
    EXPECT_EQ(std::string("bad: Invalid data"), error.what());
  }
}

// A file that another program holds is refused ("Permission denied"): the probe waits and
// tries again, then gives up with no verdict; a program that cannot start gives none either.
TEST_F(YtDlpExtractorTest, AProbeThatCannotFinishIsNoVerdict) {
  // Refuses the file as often as the number in the path says, counting in "refusals".
  const std::string refusing =
      "answer = sys.argv[-1][len('file:'):]\n"
      "if answer.endswith('killed'): os.kill(os.getpid(), 9)\n"
      "count = os.path.join(os.path.dirname(sys.argv[0]), 'refusals')\n"
      "done = len(open(count).read()) if os.path.exists(count) else 0\n"
      "if done < int(answer.split('/')[-1]):\n"
      "    open(count, 'a').write('x')\n"
      "    sys.stderr.write(sys.argv[-1] + ': Permission denied\\n'); sys.exit(1)\n";
  // It states no time for a file in "unstated".
  folder_.python("ff/ffprobe",
                 refusing +
                     "print('packet|stream_index=0|pts_time=0|dts=0|duration_time=2|flags=K_')\n"
                     "print('stream|index=0|codec_type=audio|disposition:attached_pic=0')\n"
                     "print('format|nb_streams=1|duration=' +\n"
                     "      ('N/A' if 'unstated' in answer else '2.0'))\n");
  // An FFmpeg that finds nothing wrong, so the verdicts below depend on the probe program.
  folder_.python("ff/ffmpeg", "");
  platform::RealFileSystem files;
  int waits_made = 0;
  // The callback counts and does not sleep, so the test costs no waiting time. The row that stays
  // refused expects five waits, which fits steps of 1 ms within 5 ms.
  platform::HeldFileWaits waits{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                                std::chrono::milliseconds(5),
                                [&](std::chrono::milliseconds) { ++waits_made; }};
  StderrToFile quiet(folder_.file("stderr"));
  static const struct {
    const char* refusals;
    std::optional<bool> complete;
    const char* unfinished;
    int waits;
  } cases[] = {
      {"0", true, "", 0},
      {"2", true, "", 2},                   // held for a moment
      {"100", std::nullopt, "ffprobe", 5},  // held past the waits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusals);
    // The script counts its refusals in this file. Left in place, the count of one row would
    // shorten the refusals of the next.
    std::filesystem::remove(folder_.file("ff/refusals"));
    waits_made = 0;
    // The last part of the path tells the script how often to refuse: for "2" the first two starts
    // fail and the third answers, which makes two waits. No such file is created, since the script
    // looks only at the name.
    std::optional<MediaProbe> probe = probe_media_file(files, folder_.file("ff/ffmpeg"),
                                                       folder_.file(c.refusals), nullptr, waits);
    ASSERT_TRUE(probe);
    EXPECT_EQ(c.complete, probe->complete);
    EXPECT_EQ(c.unfinished, probe->unfinished);
    EXPECT_EQ(c.waits, waits_made);
  }
  // Ended by a signal: no verdict, and nothing to wait for.
  waits_made = 0;
  // Being ended by a signal is not a refusal, so another try is not made.
  std::optional<MediaProbe> killed =
      probe_media_file(files, folder_.file("ff/ffmpeg"), folder_.file("killed"), nullptr, waits);
  ASSERT_TRUE(killed);
  EXPECT_EQ("ffprobe", killed->unfinished);
  EXPECT_EQ(0, waits_made);
  // FFmpeg that cannot start leaves unread only a file that states no time.
  MediaProbe stated =
      probe_media_with(folder_.file("ff/ffprobe"), folder_.file("none/ffmpeg"), folder_.file("0"));
  // The packet starts at 0 and lasts 2 seconds, which reaches the stated 2.0. The verdict is
  // reached without FFmpeg, so its missing program does not matter.
  EXPECT_EQ(std::optional<bool>(true), stated.complete);
  EXPECT_EQ("", stated.unfinished);
  MediaProbe unstarted = probe_media_with(folder_.file("ff/ffprobe"), folder_.file("none/ffmpeg"),
                                          folder_.file("unstated/0"));
  // What the probe program found is kept although the second read could not start.
  EXPECT_EQ(1, unstarted.streams);
  EXPECT_EQ(std::nullopt, unstarted.complete);
  EXPECT_EQ("ffmpeg", unstarted.unfinished);
  EXPECT_EQ("ffprobe", probe_media_with(folder_.file("none/ffprobe"), folder_.file("ff/ffmpeg"),
                                        folder_.file("0"))
                           .unfinished);
}

// The extractor is opened without a location for FFmpeg, and PATH is changed after that, so the
// test relies on the programs being looked up at the time of the probe.
TEST_F(YtDlpExtractorTest, WithoutFfmpegOnlyAFileThatStatesItsTimeIsReadThrough) {
  folder_.python("probe/ffprobe",
                 "print('packet|stream_index=0|pts_time=0|dts=0|duration_time=2|flags=K_')\n"
                 "print('stream|index=0|codec_type=audio|disposition:attached_pic=0')\n"
                 "print('format|nb_streams=1|duration=2.0')\n");
  fake("");
  auto extractor = open(Record::object());
  const char* saved = std::getenv("PATH");
  // Copied before PATH is changed, because setenv may invalidate the pointer that getenv returned.
  std::string path = saved ? saved : "";
  ::setenv("PATH", (folder_.file("bin") + ":" + folder_.file("probe")).c_str(), 1);
  std::optional<MediaProbe> probe = extractor->probe_media("x.mp4");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(probe);
  EXPECT_EQ(1, probe->streams);
  EXPECT_EQ(std::optional<bool>(true), probe->complete);  // the stated time measures the read

  // A file that states no time is read through by FFmpeg alone: without it, not read.
  folder_.python("probe/ffprobe",
                 "print('packet|stream_index=0|pts_time=0|dts=0|duration_time=2|flags=K_')\n"
                 "print('stream|index=0|codec_type=audio|disposition:attached_pic=0')\n"
                 "print('format|nb_streams=1|duration=N/A')\n");
  ::setenv("PATH", (folder_.file("bin") + ":" + folder_.file("probe")).c_str(), 1);
  std::optional<MediaProbe> unstated = extractor->probe_media("y.ts");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(unstated);
  EXPECT_EQ(std::nullopt, unstated->complete);
  // FFmpeg was not found, so no program is named as unfinished. This differs from an FFmpeg at a
  // given path that cannot be started, which is named.
  EXPECT_EQ("", unstated->unfinished);
}

// The probe of a finished file starts when the run names it, beside the run's own end; its
// outcome serves the check after a run that ended well, and goes with a run that failed.
TEST_F(YtDlpExtractorTest, TheProbeOfAFinishedFileStartsWhenTheRunNamesIt) {
  // The probe logs each start; with MIRELUNE_FAKE_SLOW it never ends by itself.
  folder_.python("ff/ffprobe",
                 "open(os.path.join(os.path.dirname(sys.argv[0]), 'started'), 'a')"
                 ".write(str(os.getpid()) + '\\n')\n"
                 "if os.environ.get('MIRELUNE_FAKE_SLOW'):\n"
                 "    import time; time.sleep(60)\n"
                 "print('packet|stream_index=0|pts_time=0|dts=0|duration_time=2|flags=K_')\n"
                 "print('stream|index=0|codec_type=audio|disposition:attached_pic=0')\n"
                 "print('format|nb_streams=1|duration=2.0')\n");
  // Present so that the FFmpeg location in the options exists; the probed file states its
  // duration.
  folder_.python("ff/ffmpeg", "");
  // The run names its file, waits up to 10 s for the probe to start, and says whether it did.
  fake(R"(
import json, time
finished = [a.split(':', 1)[1] for a in sys.argv if a.startswith('after_move:')][0]
out = os.path.join(os.path.dirname(here), 'out', 'a.mp4')
started = os.path.join(os.path.dirname(here), 'ff', 'started')
print(finished.replace('%(filepath)j', json.dumps(out)).replace('%(duration|null)j', '2'), flush=True)
for _ in range(1000):
    if os.path.exists(started): break
    time.sleep(0.01)
print('probe started' if os.path.exists(started) else 'probe not started', flush=True)
if os.environ.get('MIRELUNE_FAKE_FAIL'):
    sys.stderr.write('ERROR: after the move\n')
    sys.exit(1)
)");
  const std::string out = folder_.file("out/a.mp4");
  const Record values = {{"outtmpl", folder_.file("out") + "/%(title)s.%(ext)s"},
                         {"ffmpeg_location", folder_.file("ff/ffmpeg")}};
  // The probe logs its process id on a line per start. Trimmed, one start leaves no line end in
  // the text, so a line end found there means a second start.
  auto starts = [&] { return trim_space(folder_.read("ff/started")); };
  {
    auto extractor = open(values);
    std::vector<DownloadedFile> files = extractor->download({"u"});
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(out, files[0].path);
    // The run waits for the probe before it prints this. Had the probe been started only after the
    // run's end, the wait would have timed out and the line would say so.
    EXPECT_EQ(std::vector<std::string>{"probe started"}, output_.lines);
    // Asks for the same path as the report named, so the outcome of the probe already started is
    // handed out instead of a new read.
    std::optional<MediaProbe> probe = extractor->probe_media(out);
    ASSERT_TRUE(probe);
    EXPECT_EQ(1, probe->streams);
    EXPECT_EQ(std::optional<bool>(true), probe->complete);
    EXPECT_EQ(std::string::npos, starts().find('\n')) << "the probe ran again: " << starts();
    extractor->close();
  }
  // A run that fails after naming its file: its failure is the run's, and the probe that
  // still runs is ended with it.
  std::filesystem::remove(folder_.file("ff/started"));
  ::setenv("MIRELUNE_FAKE_FAIL", "1", 1);
  ::setenv("MIRELUNE_FAKE_SLOW", "1", 1);
  StderrToFile quiet(folder_.file("stderr"));
  // Kept alive until after the check of the process below, so the probe must have been ended by
  // the failing download and not by the extractor's destruction.
  auto extractor = open(values);
  EXPECT_EQ("ERROR: after the move", failure_of([&] { extractor->download({"u"}); }));
  ::unsetenv("MIRELUNE_FAKE_FAIL");
  ::unsetenv("MIRELUNE_FAKE_SLOW");
  // One start is in the log, and its text is the process id.
  pid_t probe = static_cast<pid_t>(std::stol(starts()));
  // Signal 0 delivers nothing and just asks whether the process exists. A child that has ended but
  // was not waited for still counts as existing, so this also requires that the probe was reaped.
  EXPECT_NE(0, ::kill(probe, 0)) << "the probe still runs";
  extractor->close();
}

TEST_F(YtDlpExtractorTest, NoProbeProgramReadsNothing) {
  fake("");
  auto extractor = open(Record::object());
  const char* saved = std::getenv("PATH");
  std::string path = saved ? saved : "";
  ::setenv("PATH", folder_.file("bin").c_str(), 1);
  // The file asked about exists, so the empty result comes from the probe program not being found.
  // That is no failure: nothing is thrown.
  std::optional<MediaProbe> probe = extractor->probe_media(folder_.file("bin/yt-dlp"));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(probe.has_value());
}

TEST_F(YtDlpExtractorTest, ProgressReportsGoToTheHooksAndOtherLinesToTheOutput) {
  fake(R"(
template = sys.argv[sys.argv.index('--progress-template') + 1]
mark = template[len('download:'):-len('%(progress)j')]
for line in ['[download] Destination: x',
             mark + '{"status": "downloading", "downloaded_bytes": 5, "total_bytes": 10, "speed": NaN}',
             mark + 'not json',
             mark + '[1, 2]',
             'mirelune-progress-00000000000000000000000000000000:{"status": "finished"}',
             'tail with cr\r',
             mark + '{"status": "finished", "b": 1, "a": 2.0}']:
    sys.stdout.write(line + '\n')
    sys.stdout.flush()
)");
  std::vector<std::string> events;
  // Returns a hook that writes its name and the report to the shared list, so that the order
  // between the two hooks can be seen.
  auto hook = [&](const char* name) {
    return [&events, name](const Record& report) {
      events.push_back(std::string(name) + " " + report.dump());
    };
  };
  // Writes into the same list as the hooks. Two separate lists would not show whether a report and
  // an ordinary line kept their order.
  struct Recorder : Output {
    std::vector<std::string>* events;
    void line(std::string_view text) override { events->push_back("line " + std::string(text)); }
    void warning(std::string_view text) override {
      events->push_back("warning " + std::string(text));
    }
  };
  Recorder recorder;
  recorder.events = &events;
  // Built here and not through open(), because the recorder has to take the place of the fixture's
  // output.
  YtDlpExtractorFactory factory(recorder, files_, folder_.file("bin/yt-dlp"));
  OptionSet options;
  options.values = {{"progress_hooks", {nullptr, nullptr}}};
  options.progress_hooks = {hook("one"), hook("two")};
  factory.open(options)->download({"u"});
  // NaN is accepted when the report is read and written as null by dump(). The keys keep the order
  // in which they were printed.
  const std::string downloading =
      R"({"status":"downloading","downloaded_bytes":5,"total_bytes":10,"speed":null})";
  const std::string finished = R"({"status":"finished","b":1,"a":2.0})";
  // Reports reach the hooks in the order they were given. Lines with the run's mark that hold no
  // JSON, or JSON that is no object, vanish: they reach neither hooks nor output. A line with a
  // foreign mark is output, and the carriage return at a line's end is dropped.
  EXPECT_EQ(
      (std::vector<std::string>{
          "line [download] Destination: x", "one " + downloading, "two " + downloading,
          "line mirelune-progress-00000000000000000000000000000000:{\"status\": \"finished\"}",
          "line tail with cr", "one " + finished, "two " + finished}),
      events);
}

// A progress hook's failure is the extractor's: ExtractorError with its text, from the
// download, from the query that starts it, and from a session's continuation (whose report
// before its record was held until then).
TEST_F(YtDlpExtractorTest, AProgressHookFailureIsAnExtractorFailure) {
  // Prints a report, a record and a second report. The download meets them as they come; the
  // session has to hold back the first one, which precedes the record.
  fake(R"(
template = sys.argv[sys.argv.index('--progress-template') + 1]
mark = template[len('download:'):-len('%(progress)j')]
for line in [mark + '{"status": "downloading"}', '{"title": "t"}', mark + '{"status": "finished"}']:
    sys.stdout.write(line + '\n')
    sys.stdout.flush()
)");
  std::filesystem::create_directories(folder_.file("out"));
  const Record values = {{"outtmpl", folder_.file("out") + "/%(title)s.%(ext)s"},
                         {"format", "best"},
                         {"progress_hooks", {nullptr}}};
  int reports = 0;
  // Counts before it throws, so the test can see how often it was called despite the failure.
  const std::vector<ProgressHook> hooks = {[&](const Record&) {
    ++reports;
    throw std::runtime_error("hook broke");
  }};
  // Tells the types apart: an exception that passes through unconverted gets a prefix and so
  // cannot equal the expected text.
  auto extractor_failure = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const ExtractorError& error) {
      return error.what();
    } catch (const std::exception& other) {
      return std::string("not an extractor failure: ") + other.what();
    }
    return "no failure";
  };
  // Both cases share this factory, since a session is started from the factory and not from an
  // extractor.
  YtDlpExtractorFactory factory(output_, files_, folder_.file("bin/yt-dlp"));
  OptionSet options;
  options.values = values;
  options.progress_hooks = hooks;
  struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"download", [&] { factory.open(options)->download({"u"}); }},
      {"continued session",
       [&] {
         std::unique_ptr<DownloadSession> session =
             factory.start_download_session("w", options, SessionStart::expected);
         ASSERT_NE(nullptr, session);
         EXPECT_EQ(0, reports);  // held until the continuation
         session->continue_download();
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Set back before the call, as the session case expects no report before its continuation.
    reports = 0;
    EXPECT_EQ("hook broke", extractor_failure(row.call));
    // The second report is not handed to the hook after it has thrown once.
    EXPECT_EQ(1, reports);
  }
}

// Shows where the text of a failure comes from. The last "ERROR:" line counts, together with the
// lines that follow it, with spare blanks removed. Without one, the exit status is given with the
// last line that is not blank, if there is one. An end by a signal outweighs an "ERROR:" line
// printed before it.
TEST_F(YtDlpExtractorTest, FailureTexts) {
  struct {
    const char* body;
    std::string text;
    // False for the rows about the metadata record: those runs end with status 0, and a download
    // does not read a record.
    bool also_download;
  } cases[] = {
      {"sys.stderr.write('WARNING: w\\nERROR: first\\nERROR:  [generic] last one\\n"
       "  second line  \\n\\n'); sys.exit(1)",
       "ERROR: [generic] last one\n  second line", true},
      {"sys.stderr.write('foo\\n  bar baz \\n\\n'); sys.exit(2)",
       "extractor exited with status 2: bar baz", true},
      {"sys.exit(2)", "extractor exited with status 2", true},
      // A traceback in place of an "ERROR:" line: its exception's text.
      {"raise ValueError('[generic] manifest: Requested format is not available')",
       "ERROR: [generic] manifest: Requested format is not available", true},
      {"sys.stderr.write('ERROR: x\\n'); sys.stderr.flush(); os.kill(os.getpid(), 9)",
       "extractor was ended by signal 9", true},
      {"print('[generic] not json')",
       "extractor printed a metadata record that is not JSON: unexpected character at byte 1",
       false},
      {"print()", "extractor printed no metadata record", false},
  };
  StderrToFile quiet(folder_.file("stderr"));
  for (const auto& row : cases) {
    SCOPED_TRACE(row.body);
    fake(std::string(row.body) + "\n");
    auto query = [&] { open({{"quiet", true}})->extract_info("u"); };
    // In the row that is not JSON, "[" at byte 0 could open a list, so the "g" at byte 1 is the
    // first wrong character.
    EXPECT_EQ(row.text, failure_of<ExtractorError>(query));
    if (!row.also_download) continue;
    EXPECT_EQ(row.text,
              failure_of<ExtractorError>([&] { open(Record::object())->download({"u"}); }));
  }
}

TEST_F(YtDlpExtractorTest, AMissingProgramFailsWhenUsed) {
  std::unique_ptr<Extractor> extractor;
  program_ = "";
  // Built directly, because open() of the fixture replaces an empty path with its default.
  YtDlpExtractorFactory none(output_, files_, "");
  EXPECT_EQ(kNotFound, failure_of<ExtractorError>([&] { none.open(OptionSet{}); }));
  // A path that was given is not checked on opening; the failure comes when the query tries to
  // start it, with the system's reason in the text.
  program_ = folder_.file("bin/yt-dlp");  // never written
  auto query = [&] { open({{"quiet", true}})->extract_info("u"); };
  EXPECT_EQ("cannot start " + program_ + ": No such file or directory",
            failure_of<ExtractorError>(query));
}

TEST_F(YtDlpExtractorTest, FindsTheProgramBesideTheExecutableThenOnTheSearchPath) {
  std::string program = fake("");
  std::string beside = platform::join_path(platform::executable_folder(), "yt-dlp");
  // A yt-dlp may really lie beside the test's executable. It takes precedence over the search
  // path, so the expected results depend on it.
  bool has_beside = platform::is_regular_file(beside);
  const char* saved = std::getenv("PATH");
  std::string saved_path = saved ? saved : "";
  ::setenv("PATH", (folder_.path() + ":" + folder_.file("bin")).c_str(), 1);
  // The first folder on the path holds no yt-dlp itself, so the search has to go on to the second.
  EXPECT_EQ(has_beside ? beside : program, find_yt_dlp(files_));
  ::setenv("PATH", folder_.path().c_str(), 1);
  // Not found gives an empty path and no failure; that is the value a factory refuses on opening.
  EXPECT_EQ(has_beside ? beside : "", find_yt_dlp(files_));
  ::setenv("PATH", saved_path.c_str(), 1);
}

// Both streams carry more than 3 MB, far more than a pipe holds. The record starts in the middle
// of the error lines and is closed after them, so reading one stream to its end before the other
// would leave the program blocked in a write and the reader waiting.
TEST_F(YtDlpExtractorTest, LargeRecordAndErrorStreamDoNotDeadlock) {
  fake(R"(
for i in range(100000):
    sys.stderr.write('progress of some kind, line %d\n' % i)
    if i == 50000:
        sys.stdout.write('{"z": NaN, "formats": [' + ','.join('{"n": %d, "x": "%s"}' % (j, 'y' * 40) for j in range(60000)))
sys.stdout.write('], "a": -Infinity}\n')
)");
  Record record;
  {
    StderrToFile quiet(folder_.file("stderr"));
    record = open({{"quiet", true}})->extract_info("u");
  }
  // The 100000 lines come to 3,388,890 bytes and 3 << 20 is 3,145,728, so the error stream was
  // passed on and not held back or cut short. The size is read after the redirection has ended.
  EXPECT_GT(std::filesystem::file_size(folder_.file("stderr")), 3u << 20);
  ASSERT_TRUE(record.is_object());
  // "z" was printed before "a" and is still first: the record keeps the program's order and does
  // not sort its keys.
  EXPECT_EQ("z", record.begin().key());
  // NaN and -Infinity are not part of standard JSON, but Python's writer prints them, so the
  // record's reader has to accept them.
  EXPECT_TRUE(std::isnan(record["z"].get<double>()));
  ASSERT_EQ(60000u, record["formats"].size());
  EXPECT_EQ(59999, record["formats"][59999]["n"]);
  EXPECT_EQ(-INFINITY, record["a"].get<double>());
}

TEST_F(YtDlpExtractorTest, RefusesOptionEntriesItCannotHandOn) {
  struct {
    Record values;
    // How many empty callables are passed along. It is 0 in these rows, so the last one, with one
    // null in "progress_hooks", does not match.
    size_t hooks;
    std::string text;
  } cases[] = {
      {{{"writesubtitles", true}},
       0,
       "option set entry \"writesubtitles\" is not known to the yt-dlp extractor"},
      {{{"retries", 1.5}},
       0,
       "option set entry \"retries\" cannot be handed to yt-dlp: its value is not a whole number"},
      {{{"noplaylist", "no"}},
       0,
       "option set entry \"noplaylist\" cannot be handed to yt-dlp: its value is not true or "
       "false"},
      {{{"postprocessors", {{{"key", "FFmpegMetadata"}, {"add", "a;b"}}}}},
       0,
       "option set entry \"postprocessors\" cannot be handed to yt-dlp: the value of \"add\" holds "
       "a ';'"},
      {{{"postprocessors", {{{"preferredcodec", "mp3"}}}}},
       0,
       "option set entry \"postprocessors\" cannot be handed to yt-dlp: a step has no \"key\" "
       "text"},
      {{{"postprocessor_args", {{"Extract Audio", {"-y"}}}}},
       0,
       "option set entry \"postprocessor_args\" cannot be handed to yt-dlp: \"Extract Audio\" is "
       "not "
       "a name yt-dlp accepts"},
      {{{"progress_hooks", {nullptr}}},
       0,
       "option set entry \"progress_hooks\" cannot be handed to yt-dlp: it does not match the "
       "callables given"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.text, failure_of<ExtractorError>(
                            [&] { open(row.values, std::vector<ProgressHook>(row.hooks)); }));
  }
}

}  // namespace
}  // namespace mirelune
