// The probes started beside a download run: several run side by side, up to their bound,
// the oldest read first when a file is named with as many running; one started ahead of
// its file reads any name it is given, and what it does not find read to the end is
// probed again the usual way.
// POSIX only: the probe is a Python stand-in, or the real ffprobe behind a logging one.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/media_probe.h"
#include "platform/file_system.h"
#include "support/script_folder.h"

namespace mirelune {
namespace {

using testing_support::ScriptFolder;

// The stand-in notes its start, waits for its file's gate (up to 20 s), notes its end and
// lists a good file of 1 s.
const char kGated[] = R"(
import time
name = os.path.basename(sys.argv[-1])
here = os.path.dirname(os.path.abspath(sys.argv[0]))
open(os.path.join(here, 'started-' + name), 'w').close()
deadline = time.monotonic() + 20
while not os.path.exists(os.path.join(here, 'go-' + name)) and time.monotonic() < deadline:
    time.sleep(0.01)
open(os.path.join(here, 'ended-' + name), 'w').close()
print('packet|stream_index=0|pts_time=0.000000|dts=0|duration_time=1.000000|flags=K_')
print('stream|index=0|codec_type=audio|disposition:attached_pic=0')
print('format|nb_streams=1|duration=1.000000')
)";

class StartedProbesTest : public ::testing::Test {
 protected:
  StartedProbesTest() { folder_.python("bin/ffprobe", kGated); }

  std::string media(const std::string& name) const { return folder_.file(name); }
  bool exists(const std::string& mark) const {
    return std::filesystem::exists(folder_.file("bin/" + mark));
  }
  // Whether the probe of `name` has begun: a file named with a bound reached starts its
  // probe only once the oldest has been read.
  void wait_started(const std::string& name) const {
    for (int i = 0; i < 2000 && !exists("started-" + name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void open_gate(const std::string& name) const { folder_.write("bin/go-" + name, ""); }

  ScriptFolder folder_;
  platform::RealFileSystem files_;
};

TEST_F(StartedProbesTest, RunSideBySideUpToTheirBoundTheOldestReadFirst) {
  StartedProbes probes(files_, folder_.file("bin"), 2);
  probes.start(media("a.mp4"));
  probes.start(media("b.mp4"));
  wait_started("a.mp4");
  wait_started("b.mp4");
  // Both run: naming the second did not wait for the first.
  EXPECT_FALSE(exists("ended-a.mp4"));
  EXPECT_FALSE(exists("ended-b.mp4"));

  // Two run: the third waits for the oldest alone.
  open_gate("a.mp4");
  probes.start(media("c.mp4"));
  EXPECT_TRUE(exists("ended-a.mp4"));
  EXPECT_FALSE(exists("ended-b.mp4"));
  wait_started("c.mp4");

  open_gate("b.mp4");
  open_gate("c.mp4");
  for (const char* name : {"c.mp4", "a.mp4", "b.mp4"}) {
    SCOPED_TRACE(name);
    std::optional<MediaProbe> probe = probes.take(media(name));
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(1, probe->streams);
    EXPECT_EQ(1.0, probe->duration);
    EXPECT_EQ(true, probe->complete);
  }
  EXPECT_FALSE(probes.take(media("a.mp4")).has_value());  // taken once
}

TEST_F(StartedProbesTest, TheBoundIsAtLeastOne) {
  EXPECT_LE(1u, StartedProbes::default_at_once());
  StartedProbes probes(files_, folder_.file("bin"), 0);
  open_gate("a.mp4");
  probes.start(media("a.mp4"));
  probes.start(media("b.mp4"));  // reads a first
  EXPECT_TRUE(exists("ended-a.mp4"));
  open_gate("b.mp4");
  EXPECT_TRUE(probes.take(media("b.mp4")).has_value());
}

// A probe started ahead of its file, as a download run starts it when an entry goes to its
// download: its outcome is taken only for a file read to its end; else (here the stand-in,
// reading the list, finds a cut file or fails) the file is probed again, by name.
TEST(ProbeAheadTest, OnlyAFileReadToTheEndIsTakenFromTheListsRead) {
  struct Case {
    const char* name;
    const char* listed;  // what the stand-in prints when it reads the list
    int runs;
  };
  const Case cases[] = {
      {"good", "packet|stream_index=0|pts_time=0|dts=0|duration_time=10.0|flags=K_", 1},
      {"cut", "packet|stream_index=0|pts_time=0|dts=0|duration_time=2.0|flags=K_", 2},
      {"failed", "FAIL", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptFolder folder;
    folder.python("bin/ffprobe", std::string("listed = ") + "'" + c.listed + "'" + R"(
here = os.path.dirname(os.path.abspath(sys.argv[0]))
name = sys.argv[-1]
if name == 'concatf:pipe:0':
    name = sys.stdin.read()
with open(os.path.join(here, 'runs'), 'a') as log:
    log.write(sys.argv[-1] + ' ' + name.strip() + '\n')
if sys.argv[-1] == 'concatf:pipe:0' and listed == 'FAIL':
    sys.stderr.write('concatf:pipe:0: Invalid data found when processing input\n')
    sys.exit(1)
print(listed if sys.argv[-1] == 'concatf:pipe:0' else
      'packet|stream_index=0|pts_time=0|dts=0|duration_time=10.0|flags=K_')
print('stream|index=0|codec_type=audio|disposition:attached_pic=0')
print('format|nb_streams=1|duration=10.000000')
)");
    platform::RealFileSystem files;
    StartedProbes probes(files, folder.file("bin"));
    probes.prepare();
    probes.start(folder.file("a b.mp4"));
    std::optional<MediaProbe> probe = probes.take(folder.file("a b.mp4"));
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(true, probe->complete);
    EXPECT_EQ(10.0, probe->duration);
    std::string runs = "concatf:pipe:0 file:" + folder.file("a\\ b.mp4") + "\n";
    if (c.runs == 2)
      runs += "file:" + folder.file("a b.mp4") + " file:" + folder.file("a b.mp4") + "\n";
    EXPECT_EQ(runs, folder.read("bin/runs"));
  }
}

// The real ffprobe, started ahead, reads a file of any name through its list alone: each
// name below is read to its end in one run.
TEST(ProbeAheadTest, TheRealProbeReadsAFileOfAnyNameFromItsList) {
  const char* real = "/usr/bin/ffprobe";
  if (!std::filesystem::exists(real) || !std::filesystem::exists("/usr/bin/ffmpeg"))
    GTEST_SKIP() << "no FFmpeg in /usr/bin";
  ScriptFolder folder;
  folder.python("bin/ffprobe", std::string("import subprocess\nreal = '") + real + R"('
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, 'runs'), 'a') as log:
    log.write(sys.argv[-1] + '\n')
sys.exit(subprocess.call([real] + sys.argv[1:]))
)");
  std::string clip = folder.file("clip.m4a");
  std::string make =
      "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -c:a aac '" + clip + "'";
  ASSERT_EQ(0, std::system(make.c_str()));
  const std::vector<std::string> names = {"it's \"quoted\" \\ back.m4a",
                                          " lead and trail .m4a ",
                                          "new\nline\r.m4a",
                                          "tab\there.m4a",
                                          "file:pipe:0.m4a",
                                          "%20 | ; $x.m4a",
                                          "caf\xc3\xa9 \xe6\x9d\xb1.m4a"};
  platform::RealFileSystem files;
  StartedProbes probes(files, folder.file("bin"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(clip, folder.file(name));
    probes.prepare();
    probes.start(folder.file(name));
    std::optional<MediaProbe> probe = probes.take(folder.file(name));
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(true, probe->complete);
    ASSERT_TRUE(probe->duration.has_value());
    EXPECT_NEAR(1.0, *probe->duration, 0.1);
  }
  std::string runs;
  for (size_t i = 0; i < names.size(); ++i) runs += "concatf:pipe:0\n";
  EXPECT_EQ(runs, folder.read("bin/runs"));
}

TEST(ProbeAheadTest, TheListEntryEscapesWhatTheListReaderTakesAsSyntax) {
  EXPECT_EQ("file:/a/b.mp4\n", list_protocol_entry("/a/b.mp4"));
  EXPECT_EQ("file:C:\\\\x\\ y\\'s\\\n.mp4\n", list_protocol_entry("C:\\x y's\n.mp4"));
}

}  // namespace
}  // namespace mirelune
