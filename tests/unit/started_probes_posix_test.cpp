// The probes started beside a download run: several run side by side, up to their bound,
// the oldest read first when a file is named with as many running.
// POSIX only: the probe is a Python stand-in.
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

}  // namespace
}  // namespace mirelune
