// The extractor's file rules on a file system in memory: what a broken-off post-processing
// step left, and where the programs it runs are found.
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

// Takes a copy and sorts it, so that the tests do not depend on the order in which outputs are
// reported. The expected lists must therefore be written in sorted order.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UnfinishedOutputsTest, WhatABrokenOffStepLeft) {
  static const struct {
    const char* row;
    // The file the step was working on. Its own name is never among the expected outputs, only
    // names derived from it.
    const char* processing;
    // Extensions the step may have converted to. For "/dl/T.webm" and "mp4" the result is T.mp4
    // and T.temp.mp4, plus T.temp.webm for the original extension.
    std::vector<std::string> converted;
    std::vector<std::string> found;  // names in "/dl"
  } cases[] = {
      {"a step's temporary file", "/dl/T.mp4", {}, {"T.temp.mp4"}},
      {"a conversion and its temporary file",
       "/dl/T.webm",
       {"mp4"},
       {"T.mp4", "T.temp.mp4", "T.temp.webm"}},
      {"the file it started from is no output", "/dl/T.mp4", {"mp4"}, {"T.temp.mp4"}},
      {"an audio extraction", "/dl/T.m4a", {"mp3", "m4a"}, {"T.mp3", "T.temp.m4a", "T.temp.mp3"}},
      {"a name without extension", "/dl/T", {"mp4"}, {}},
      {"a name that is all extension", "/dl/.mp4", {"mkv"}, {}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    MemoryFolder folder(files, "/dl");
    // The same names exist for each row, so a rule that reaches too far shows up. U.temp.mp4
    // belongs to another title, T.mp4.part is a partial download, and T.temp.mkv has an extension
    // that no row for T asks for; none of them may be returned. For the bare "T" even T.mp4 stays
    // out.
    for (const char* name :
         {"T.mp4", "T.webm", "T.m4a", "T.mp3", "T", ".mp4", ".mkv", "T.temp.mp4", "T.temp.webm",
          "T.temp.m4a", "T.temp.mp3", "T.temp.mkv", "U.temp.mp4", "T.mp4.part"})
      folder.make_file(name);
    std::vector<std::string> expected;
    for (const std::string& name : c.found) expected.push_back(folder.path_of(name));
    EXPECT_EQ(expected, sorted(post_processing_outputs(files, c.processing, c.converted))) << c.row;
  }
}

TEST(UnfinishedOutputsTest, OnlyWhatIsThereAndNothingFromAnUnreadableFolder) {
  MemoryFileSystem files;
  MemoryFolder folder(files, "/dl");
  folder.make_file("T.mkv");
  // T.mp4 is a possible output as well, but it does not exist and so is not reported.
  EXPECT_EQ(std::vector<std::string>{"/dl/T.mkv"},
            post_processing_outputs(files, "/dl/T.webm", {"mkv", "mp4"}));
  // A folder that cannot be listed gives an empty result instead of an exception, although T.mkv
  // is still there.
  files.fail(Operation::kListFolder, "/dl", "Permission denied");
  EXPECT_TRUE(post_processing_outputs(files, "/dl/T.webm", {"mkv"}).empty());
}

TEST(ProgramLookupTest, BesideUsThenTheGivenFoldersThenTheSearchPath) {
  static const struct {
    const char* row;
    std::vector<std::string> programs;  // the program files there are
    // When false, the copy beside the executable must be passed over even though the file exists.
    bool program_folder_known;
    // An empty string stands for "not found".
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
    files.add_file("/ffmpeg/ffmpeg");
    files.add_folder("/opt/mirelune");
    files.search_path = {"/usr/bin", "/bin"};
    if (!c.program_folder_known) files.program_folder.reset();
    for (const std::string& path : c.programs) files.add_file(path);
    // The probe is looked for beside FFmpeg whether the caller hands over the program's path or
    // its folder; both forms must give the same answer.
    EXPECT_EQ(c.found, find_probe(files, "/ffmpeg/ffmpeg")) << c.row;
    EXPECT_EQ(c.found, find_probe(files, "/ffmpeg")) << c.row << " (the folder)";
    // The general lookup with the folder named explicitly must agree with find_probe, which ties
    // the two to one search order.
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
