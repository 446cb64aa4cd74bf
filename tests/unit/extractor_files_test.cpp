// The extractor's file rules on a file system in memory: where the programs it runs are
// found.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/download_run.h"
#include "extractor/download_session.h"
#include "extractor/media_probe.h"
#include "extractor/program_lookup.h"
#include "support/memory_file_system.h"

namespace mirelune {
namespace {

using testing_support::MemoryFileSystem;
using testing_support::MemoryFolder;
using Operation = MemoryFileSystem::Operation;

// Checks where a program is looked for: first beside our own executable, then in the folders
// passed in, then along the search path in its own order, with an empty string when it is nowhere.
// Each row fills a fresh file system in memory with its program files. find_probe must give the
// same answer for FFmpeg's file as for its folder, and find_program the same again for that
// folder.
TEST(ProgramLookupTest, BesideUsThenTheGivenFoldersThenTheSearchPath) {
  static const struct {
    const char* row;
    std::vector<std::string> programs;  // the program files there are
    bool program_folder_known;
    const char* found;
  } cases[] = {
      {"beside our executable first",
       {"/opt/mirelune/ffprobe", "/ffmpeg/ffprobe", "/usr/bin/ffprobe"},
       true,
       "/opt/mirelune/ffprobe"},
      {"beside the FFmpeg handed over",
       {"/ffmpeg/ffprobe", "/usr/bin/ffprobe"},
       true,
       "/ffmpeg/ffprobe"},
      {"on the search path", {"/usr/bin/ffprobe", "/bin/ffprobe"}, true, "/usr/bin/ffprobe"},
      {"without an executable folder",
       {"/opt/mirelune/ffprobe", "/bin/ffprobe"},
       false,
       "/bin/ffprobe"},
      {"nowhere", {}, true, ""},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    // FFmpeg is there in each row, even in "nowhere", so finding it must not be mistaken for
    // finding ffprobe.
    files.add_file("/ffmpeg/ffmpeg");
    files.add_folder("/opt/mirelune");
    files.search_path = {"/usr/bin", "/bin"};
    // With the executable folder unknown, the copy in /opt/mirelune is passed over. /usr/bin has
    // none in that row, so /bin/ffprobe is the answer.
    if (!c.program_folder_known) files.program_folder.reset();
    for (const std::string& path : c.programs) files.add_file(path);
    EXPECT_EQ(c.found, find_probe(files, "/ffmpeg/ffmpeg")) << c.row;
    EXPECT_EQ(c.found, find_probe(files, "/ffmpeg")) << c.row << " (the folder)";
    EXPECT_EQ(c.found, find_program(files, "ffprobe", {"/ffmpeg"})) << c.row;
    // FFmpeg itself, which reads the packets, by the same rule.
    EXPECT_EQ("/ffmpeg/ffmpeg", find_ffmpeg_program(files, "ffmpeg", "/ffmpeg")) << c.row;
  }
  MemoryFileSystem files;
  files.add_file("/ffmpeg/ffprobe");
  files.add_folder("/ffmpeg/ffprobe.d");
  EXPECT_EQ("", find_program(files, "ffprobe")) << "only the folders named are looked in";
  EXPECT_EQ("", find_program(files, "ffprobe.d", {"/ffmpeg"})) << "a folder is no program";
}

}  // namespace
}  // namespace mirelune
