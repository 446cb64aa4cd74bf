// The probes started beside a download run: several run side by side, up to their bound,
// the oldest read first when a file is named with as many running.
// POSIX only: the probe and FFmpeg are Python stand-ins.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "extractor/media_probe.h"
#include "platform/file_system.h"
#include "support/script_folder.h"

namespace mirelune {
namespace {

using testing_support::ScriptFolder;

// Each stand-in notes its start, waits for its file's gate (up to 20 s), notes its end and
// answers as for a good file of 1 s.
const char kGated[] = R"(
import time
name = os.path.basename(sys.argv[-1]) if os.path.basename(sys.argv[0]) == 'ffprobe' else \
    os.path.basename(sys.argv[sys.argv.index('-i') + 1])
here = os.path.dirname(os.path.abspath(sys.argv[0]))
tool = os.path.basename(sys.argv[0])
open(os.path.join(here, 'started-%s-%s' % (tool, name)), 'w').close()
deadline = time.monotonic() + 20
while not os.path.exists(os.path.join(here, 'go-' + name)) and time.monotonic() < deadline:
    time.sleep(0.01)
open(os.path.join(here, 'ended-%s-%s' % (tool, name)), 'w').close()
if tool == 'ffprobe':
    print('[STREAM]\ncodec_type=audio\n[/STREAM]')
    print('[FORMAT]\nnb_streams=1\nduration=1.000000\n[/FORMAT]')
else:
    print('#tb 0: 1/1\n0, 0, 0, 1, 10, 0x0')
)";

class StartedProbesTest : public ::testing::Test {
 protected:
  StartedProbesTest() {
    folder_.python("bin/ffprobe", kGated);
    folder_.python("bin/ffmpeg", kGated);
  }

  std::string media(const std::string& name) const { return folder_.file(name); }
  bool exists(const std::string& mark) const {
    return std::filesystem::exists(folder_.file("bin/" + mark));
  }
  // Whether both programs of the probe of `name` have begun: a file named with a bound
  // reached starts its probe only once the oldest has been read.
  void wait_started(const std::string& name) const {
    for (int i = 0;
         i < 2000 && !(exists("started-ffprobe-" + name) && exists("started-ffmpeg-" + name)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void open_gate(const std::string& name) const { folder_.write("bin/go-" + name, ""); }

  ScriptFolder folder_;
  platform::RealFileSystem files_;
};

TEST_F(StartedProbesTest, RunSideBySideUpToTheirBoundTheOldestReadFirst) {
  StartedProbes probes(files_, folder_.file("bin/ffmpeg"), 2);
  probes.start(media("a.mp4"));
  probes.start(media("b.mp4"));
  wait_started("a.mp4");
  wait_started("b.mp4");
  // Both run: naming the second did not wait for the first.
  EXPECT_FALSE(exists("ended-ffprobe-a.mp4"));
  EXPECT_FALSE(exists("ended-ffprobe-b.mp4"));

  // Two run: the third waits for the oldest alone.
  open_gate("a.mp4");
  probes.start(media("c.mp4"));
  EXPECT_TRUE(exists("ended-ffprobe-a.mp4"));
  EXPECT_TRUE(exists("ended-ffmpeg-a.mp4"));
  EXPECT_FALSE(exists("ended-ffprobe-b.mp4"));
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
  StartedProbes probes(files_, folder_.file("bin/ffmpeg"), 0);
  open_gate("a.mp4");
  probes.start(media("a.mp4"));
  probes.start(media("b.mp4"));  // reads a first
  EXPECT_TRUE(exists("ended-ffprobe-a.mp4"));
  open_gate("b.mp4");
  EXPECT_TRUE(probes.take(media("b.mp4")).has_value());
}

}  // namespace
}  // namespace mirelune
