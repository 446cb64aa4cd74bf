// The download session on a scripted yt-dlp: the height download's session, whose first
// record answers the planner's query, continued when the program selected the planner's
// "format", otherwise abandoned with its files, leaving the lines and files of a download
// without a session.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/working_folder.h"
#include "downloader/youtube_downloader.h"
#include "extractor/yt_dlp_extractor.h"
#include "platform/file_system.h"
#include "support/capture_output.h"
#include "support/script_folder.h"

namespace mirelune {
namespace {

using testing_support::CaptureOutput;
using testing_support::ScriptFolder;

// Passes every open on but starts no download session: the download as it runs without
// a download session.
class WithoutSessions : public ExtractorFactory {
 public:
  explicit WithoutSessions(ExtractorFactory& inner) : inner_(inner) {}
  std::unique_ptr<Extractor> open(const OptionSet& options) override {
    return inner_.open(options);
  }

 private:
  ExtractorFactory& inner_;
};

// A yt-dlp stand-in: a run with -f selects `selection` when the expression is not a plain
// list of ids (the run of the query), else the ids it names; it writes the stream's
// partial file, prints the record, and for a download goes on to the finished file.
const char kStandIn[] = R"(
import json, time
here = os.path.dirname(os.path.abspath(sys.argv[0]))
args = sys.argv[1:]
open(os.path.join(here, 'runs'), 'a').write(json.dumps(args) + '\n')
def value(name):
    return args[args.index(name) + 1] if name in args else None
def out(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()
case = json.load(open(os.path.join(here, 'case')))
record = {'title': 'T', 'formats': case['formats']}
if '-J' in args:
    out(json.dumps(record))
    sys.exit(0)
if '--load-info-json' in args:
    record = json.loads(sys.stdin.read())
expression = value('-f')
selected = expression if all(c not in expression for c in '[/(') else case['selection']
folder = os.path.dirname(value('-o'))
final = os.path.join(folder, 'T.mp4')
record.update(format_id=selected, _filename=final, filename=final, ext='mp4')
# Named as yt-dlp names the files: a merge's streams "T.f<id>.<ext>", here the first.
ids = selected.split('+')
if len(ids) > 1:
    exts = dict((f['format_id'], f['ext']) for f in case['formats'])
    record['requested_formats'] = [{'format_id': i, 'ext': exts.get(i, 'mp4')} for i in ids]
    part = os.path.join(folder, 'T.f%s.%s.part' % (ids[0], exts.get(ids[0], 'mp4')))
else:
    part = final + '.part'
open(part, 'w').write('data')
# Files of others in the folder it writes into, written while the query's run is under way.
if '--load-info-json' not in args:
    for name in case['others']:
        open(os.path.join(folder, name), 'w').write('theirs')
if '-j' in args:
    out(json.dumps(record))
if selected == 'gone':
    sys.stderr.write('ERROR: no such format\n')
    sys.exit(1)
mark = value('--progress-template')[len('download:'):-len('%(progress)j')]
out(mark + json.dumps({'status': 'downloading', 'tmpfilename': part,
                       'downloaded_bytes': 1, 'total_bytes': 2}))
out(mark + json.dumps({'status': 'finished', 'filename': part[:-5]}))
os.rename(part, final)
file_mark = [a for a in args if a.startswith('after_move:')][0][len('after_move:'):]
file_mark = file_mark[:file_mark.index('{')]
out(file_mark + json.dumps({'finished': final, 'duration': None}))
)";

Record format(const char* id, const char* ext, const char* vcodec, const char* acodec,
              Record height) {
  Record entry = {{"format_id", id}, {"ext", ext}, {"vcodec", vcodec}, {"acodec", acodec}};
  if (!height.is_null()) entry["height"] = height;
  return entry;
}

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> files;
  size_t runs = 0;
};

class DownloadSessionTest : public ::testing::Test {
 protected:
  // The stand-in's files are no media, so the probe that reads every finished file is a
  // stand-in too, found first on the search path.
  DownloadSessionTest() : search_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    folder_.python("bin/yt-dlp", kStandIn);
    folder_.python("probe/ffprobe",
                   "print('packet|stream_index=0|pts_time=0|dts=0|duration_time=1|flags=K_')\n"
                   "print('stream|index=0|codec_type=audio|disposition:attached_pic=0')\n"
                   "print('format|nb_streams=1|duration=1.000000')\n");
    ::setenv("PATH", (folder_.file("probe") + ":" + search_path_).c_str(), 1);
  }
  ~DownloadSessionTest() override { ::setenv("PATH", search_path_.c_str(), 1); }

  Outcome download(const Record& formats, const std::string& selection, const std::string& quality,
                   bool with_session, const std::vector<std::string>& others = {}) {
    std::string name = with_session ? "session" : "plain";
    std::filesystem::remove(folder_.file("bin/runs"));
    folder_.write(
        "bin/case",
        Record{{"formats", formats}, {"selection", selection}, {"others", others}}.dump());
    folder_.write(name + "/T.notes", "there before");
    CaptureOutput output;
    YtDlpExtractorFactory factory(output, files_, folder_.file("bin/yt-dlp"));
    WithoutSessions plain(factory);
    ExtractorFactory& used = with_session ? static_cast<ExtractorFactory&>(factory) : plain;
    platform::RealFileSystem files;
    YouTubeDownloader downloader(used, files, output);
    downloader.set_download_path(folder_.file(name));
    output.lines.push_back(downloader.download_video("URL", quality, "avi").dump());
    Outcome outcome;
    outcome.lines = output.lines;
    // The download folder's entries and those of the working folder within it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.file(name)))
      outcome.files.push_back(
          std::filesystem::relative(entry.path(), folder_.file(name)).generic_string());
    std::sort(outcome.files.begin(), outcome.files.end());
    std::string runs = folder_.read("bin/runs");
    outcome.runs = static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n'));
    return outcome;
  }

  ScriptFolder folder_;
  platform::RealFileSystem files_;
  std::string search_path_;
};

TEST_F(DownloadSessionTest, KeepsTheRunWhenTheProgramSelectedThePlannersFormat) {
  Record formats = {format("V", "mp4", "h264", "none", 720), format("A", "m4a", "none", "aac", {})};
  Outcome single = download(formats, "V+A", "720", true);
  Outcome today = download(formats, "V+A", "720", false);
  EXPECT_EQ(1u, single.runs);
  EXPECT_EQ(2u, today.runs);
  EXPECT_EQ(today.lines, single.lines);
  EXPECT_EQ((std::vector<std::string>{"T.mp4", "T.notes"}), single.files);
  EXPECT_EQ(today.files, single.files);
}

// What the stand-in selects stands for what the real yt-dlp selects with the height
// expression on such a list.
TEST_F(DownloadSessionTest, FallsBackWithTodaysLinesAndFilesWhereThePredictionDiffers) {
  Record muxed = format("M", "mp4", "h264", "aac", 720);
  Record audio = format("A", "m4a", "none", "aac", {});
  struct Row {
    const char* name;
    Record formats;
    const char* selection;
    const char* quality;
    size_t runs;  // of the download
  } rows[] = {
      {"entry with audio chosen first", {muxed, audio}, "M+A", "720", 2},
      {"height zero", {format("Z", "mp4", "h264", "none", 0), audio}, "Z+A", "0", 2},
      {"no audio-only entry",
       {format("V", "mp4", "h264", "none", 720), format("W", "mp4", "h264", "none", 1080)},
       "W",
       "720",
       2},
      {"fallback", {format("V", "mp4", "h264", "none", 360), audio}, "V+A", "720", 2},
      // Selected by the expression's own fall-back: kept.
      {"fallback selected", {format("V", "mp4", "h264", "aac", 360), audio}, "V", "720", 1},
      {"planner fails", {format("V", "mp4", "h264", "none", 720), audio}, "V+A", "7x", 1},
      {"query run fails after its record", {muxed, audio}, "gone", "720", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome single = download(row.formats, row.selection, row.quality, true);
    Outcome today = download(row.formats, row.selection, row.quality, false);
    EXPECT_EQ(row.runs, single.runs);
    EXPECT_EQ(today.lines, single.lines);
    EXPECT_EQ(today.files, single.files);
    EXPECT_TRUE(std::count(single.files.begin(), single.files.end(), "T.notes"));
  }
}

// What an abandoned session's run left in the working folder was made for another choice
// than the download's: all of it goes, whoever wrote it there, and the download then runs
// with the lines and files of one without the session.
TEST_F(DownloadSessionTest, AnAbandonedSessionLeavesNothingInTheWorkingFolder) {
  Record formats = {format("V", "mp4", "h264", "none", 360), format("A", "m4a", "none", "aac", {})};
  const std::vector<std::string> others = {"T.mp4.sha256", "T.notes.txt", "T.zip.part"};
  Outcome single = download(formats, "V+A", "720", true, others);
  Outcome today = download(formats, "V+A", "720", false);
  EXPECT_EQ(2u, single.runs);
  EXPECT_EQ(today.lines, single.lines);
  EXPECT_EQ(today.files, single.files);
}

}  // namespace
}  // namespace mirelune
