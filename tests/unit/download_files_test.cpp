// The rule that tells a download's own files in a shared folder: exact names from what
// yt-dlp reported, with exactly the endings it adds, new since the download began.
#include "extractor/download_files.h"

#include <gtest/gtest.h>

namespace mirelune {
namespace {

// Gives the kind as text, so that a failed comparison prints both kinds by name instead of
// numbers.
const char* kind_name(DownloadFileKind kind) {
  switch (kind) {
    case DownloadFileKind::other:
      return "other";
    case DownloadFileKind::complete:
      return "complete";
    case DownloadFileKind::partial:
      return "partial";
    case DownloadFileKind::working:
      return "working";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a new one.
  return "?";
}

// The record's "_filename" gives the merged name, and each requested format with a text id and an
// "ext" gives a stream name: id "137" with "mp4" makes "Morning run.f137.mp4". The numeric id, the
// entry without an id and the bare string "22" add no name and must not upset the reading of the
// others.
TEST(DownloadFilesTest, ExactNamesOfWhatTheDownloadReported) {
  // A listing entry shuts out that exact name only: "Morning run.f140.m4a.part" was there and is
  // other, while its finished form "Morning run.f140.m4a" and its fragments still belong to the
  // download.
  DownloadFiles files(std::set<std::string>{"Morning run.f140.m4a.part", "Morning run.mp4.ytdl",
                                            "Morning run.mp4.notes.txt"},
                      PathStyle::posix);
  // A merge as yt-dlp prints its record, then progress reports of other files.
  files.note_record(Record::parse(R"({
      "_filename": "/dl/Morning run.mp4", "filename": "/dl/Morning run.mp4", "ext": "mp4",
      "requested_formats": [{"format_id": "137", "ext": "mp4"},
                            {"format_id": "140", "ext": "m4a"},
                            {"format_id": 18, "ext": "mp4"}, {"ext": "webm"}, "22"]})"));
  // A reported partial file also makes its finished name known: "noext.part" gives "noext", and
  // from that "noext.ytdl" and "noext.temp" follow. A path brings no stream names, so
  // "noext.f1.mp4.part" stays other.
  files.note_path("/dl/noext.part");
  files.note_path("/dl/Clip v2.webm");
  // A fragment's name needs a decimal number without leading zeros and a closing ".part":
  // "part-Frag12.part" is partial, while "Frag01", "Fragx" and "Frag" with no number are other.
  // Endings do not stack either, as ".part.part" and ".ytdl.part" show.
  static const struct {
    const char* name;
    DownloadFileKind kind;
  } cases[] = {
      {"Morning run.mp4", DownloadFileKind::complete},
      {"Morning run.f137.mp4", DownloadFileKind::complete},
      {"Morning run.f140.m4a", DownloadFileKind::complete},
      {"Morning run.mp4.part", DownloadFileKind::partial},
      {"Morning run.f137.mp4.part", DownloadFileKind::partial},
      {"Morning run.f137.mp4.part-Frag12.part", DownloadFileKind::partial},
      {"Morning run.f137.mp4.part-Frag1.part", DownloadFileKind::partial},
      {"Morning run.f137.mp4.ytdl", DownloadFileKind::partial},
      {"Morning run.f140.m4a.part-Frag3.part", DownloadFileKind::partial},
      {"Morning run.temp.mp4", DownloadFileKind::working},
      {"Morning run.f137.temp.mp4", DownloadFileKind::working},
      {"Morning run.f140.temp.m4a", DownloadFileKind::working},
      // There before the download began.
      {"Morning run.f140.m4a.part", DownloadFileKind::other},
      {"Morning run.mp4.ytdl", DownloadFileKind::other},
      {"Morning run.mp4.notes.txt", DownloadFileKind::other},
      // The user's files and another title's, new but named by nothing reported.
      {"Morning run.notes.txt", DownloadFileKind::other},
      {"Morning run.mp4.sha256", DownloadFileKind::other},
      {"Morning run.zip.part", DownloadFileKind::other},
      {"Morning run.f22.mp4.part", DownloadFileKind::other},  // a stream not requested
      {"Morning run.f18.mp4.part", DownloadFileKind::other},  // an id that is no text
      {"Morning run.f.webm.part", DownloadFileKind::other},
      {"Morning run.temp.m4a", DownloadFileKind::other},
      {"Morning run.part", DownloadFileKind::other},
      {"Morning run.mp4.PART", DownloadFileKind::other},
      {"Morning run.mp4.part.part", DownloadFileKind::other},
      {"Morning run.mp4.part-Frag1", DownloadFileKind::other},  // fetched, not partial
      {"Morning run.mp4.part-Fragx.part", DownloadFileKind::other},
      {"Morning run.mp4.part-Frag.part", DownloadFileKind::other},
      {"Morning run.mp4.part-Frag01.part", DownloadFileKind::other},
      {"Morning run.mp4-Frag1.part", DownloadFileKind::other},
      {"Morning runs.mp4.part", DownloadFileKind::other},
      {"Evening run.mp4.part", DownloadFileKind::other},
      {"Morning run.mp4.ytdl.part", DownloadFileKind::other},
      {"noext", DownloadFileKind::complete},
      {"noext.part", DownloadFileKind::partial},
      {"noext.ytdl", DownloadFileKind::partial},
      {"noext.temp", DownloadFileKind::working},
      {"noext.f1.mp4.part", DownloadFileKind::other},
      {"Clip v2.webm.part", DownloadFileKind::partial},
      {"Clip v2.temp.webm", DownloadFileKind::working},
      {"Clip v2.mp4.part", DownloadFileKind::other},
      {".part", DownloadFileKind::other},
      {".ytdl", DownloadFileKind::other},
      {"x.part-Frag1.part", DownloadFileKind::other},
      {"dl", DownloadFileKind::other},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(kind_name(c.kind), kind_name(files.kind_of(c.name))) << c.name;
}

// Windows compares names without letter case: a name that differs from a reported one in
// case alone is that file.
TEST(DownloadFilesTest, NamesCompareAsTheFileSystemDoes) {
  // Each row runs under both styles. Only the spelling that was reported matches on POSIX, while
  // on Windows case is ignored in the title, the stream id, the extension and the added endings
  // alike.
  static const struct {
    const char* name;
    DownloadFileKind on_posix;
    DownloadFileKind on_windows;
  } cases[] = {
      {"T.f1.mp4.part", DownloadFileKind::partial, DownloadFileKind::partial},
      {"t.f1.mp4.part", DownloadFileKind::other, DownloadFileKind::partial},
      {"T.F2.MP4.PART", DownloadFileKind::other, DownloadFileKind::partial},
      {"t.f2.mp4", DownloadFileKind::other, DownloadFileKind::complete},
      {"T.F1.MP4.PART-FRAG2.PART", DownloadFileKind::other, DownloadFileKind::partial},
      {"t.f1.mp4.YTDL", DownloadFileKind::other, DownloadFileKind::partial},
      {"t.f1.TEMP.mp4", DownloadFileKind::other, DownloadFileKind::working},
      {"ÉTÉ 東京.WEBM", DownloadFileKind::other, DownloadFileKind::complete},
      {"T.old.mp4", DownloadFileKind::complete, DownloadFileKind::other},  // "t.OLD.mp4" was there
      {"T.f3.mp4.part", DownloadFileKind::other, DownloadFileKind::other},
  };
  for (PathStyle style : {PathStyle::posix, PathStyle::windows}) {
    // The listed name and the reported "T.old.mp4" differ in case alone. On Windows they are one
    // file that was there before, so it is other; on POSIX they are two files and the reported one
    // is the download's.
    DownloadFiles files(std::set<std::string>{"t.OLD.mp4"}, style);
    // The third path has letters beyond ASCII: "É" must match "é" on Windows, which folding only A
    // to Z would miss. No path names "f3", so that row is other in both styles.
    for (const char* path :
         {"/dl/T.f1.mp4.part", "/dl/T.f2.mp4.part", "/dl/été 東京.webm", "/dl/T.old.mp4"})
      files.note_path(path);
    for (const auto& c : cases) {
      DownloadFileKind expected = style == PathStyle::windows ? c.on_windows : c.on_posix;
      EXPECT_STREQ(kind_name(expected), kind_name(files.kind_of(c.name)))
          << c.name << (style == PathStyle::windows ? " on Windows" : " on POSIX");
    }
  }
}

// A stream's name is the record's file name, less its ending if that equals the record's "ext",
// then ".f", the id and the stream's own extension. So "T.mkv" with "mkv", id "1" and "webm" gives
// "T.f1.webm", while "Show 1.0" with "mp4" keeps its ".0" and gives "Show 1.0.f1.mp4".
TEST(DownloadFilesTest, StreamsOfAMergeAsYtDlpNamesThem) {
  static const struct {
    const char* filename;
    const char* ext;
    // Goes into the name unchanged, dots and equals signs included: "2.a" gives ".f2.a.m4a".
    const char* format_id;
    const char* stream_ext;
    const char* stream;
  } cases[] = {
      {"/dl/T.mp4", "mp4", "1", "mp4", "T.f1.mp4"},
      {"/dl/T.mkv", "mkv", "1", "webm", "T.f1.webm"},
      {"/dl/Show 1.0", "mp4", "1", "mp4", "Show 1.0.f1.mp4"},
      {"/dl/Show 1.0.mp4", "mp4", "1", "mp4", "Show 1.0.f1.mp4"},
      // A file extension that is not the record's stays in the name.
      {"/dl/T.mp4", "mkv", "2.a", "m4a", "T.mp4.f2.a.m4a"},
      {"/dl/dash-video=1000", "mp4", "dash-video=1000", "mp4",
       "dash-video=1000.fdash-video=1000.mp4"},
  };
  for (const auto& c : cases) {
    // A new object for each row, so that a name noted for an earlier row cannot make a later one
    // pass.
    DownloadFiles files(std::set<std::string>{}, PathStyle::posix);
    Record record = {{"_filename", c.filename}, {"ext", c.ext}};
    Record stream = {{"format_id", c.format_id}, {"ext", c.stream_ext}};
    // The single stream still has to sit in a list, the form in which "requested_formats" is read.
    record["requested_formats"] = Record::array({stream});
    files.note_record(record);
    EXPECT_STREQ("complete", kind_name(files.kind_of(c.stream))) << c.filename;
    EXPECT_STREQ("partial", kind_name(files.kind_of(std::string(c.stream) + ".part")))
        << c.filename;
  }
}

// Without a listing, a file of the download cannot be told from one that was there before, so even
// the reported name is other. The empty set in the test above means something else: the folder was
// listed and held nothing.
TEST(DownloadFilesTest, NothingIsTheDownloadsWithoutAListingFromItsStart) {
  DownloadFiles files(std::nullopt, PathStyle::posix);
  files.note_path("/dl/T.mp4.part");
  for (const char* name : {"T.mp4", "T.mp4.part", "T.temp.mp4"})
    EXPECT_STREQ("other", kind_name(files.kind_of(name))) << name;
}

// The new part goes before the last dot, so "a.b.c" becomes "a.b.temp.c". Leading dots do not
// begin an extension, so ".hidden" and "..mp4" get it at the end. A closing dot counts as an empty
// extension: "x." becomes "x.temp.".
TEST(DownloadFilesTest, PrependExtension) {
  static const struct {
    const char* name;
    const char* result;
  } cases[] = {
      {"T.mp4", "T.temp.mp4"}, {"noext", "noext.temp"}, {".hidden", ".hidden.temp"},
      {"a.b.c", "a.b.temp.c"}, {"..mp4", "..mp4.temp"}, {"x.", "x.temp."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, prepend_extension(c.name, "temp")) << c.name;
}

}  // namespace
}  // namespace mirelune
