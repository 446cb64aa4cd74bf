// The title cut to fit a file name, by yt-dlp's own template fields and metadata parsing.
#include "extractor/title_fit.h"

#include <algorithm>
#include <string_view>

#include "core/combining_marks.h"
#include "core/utf8.h"

namespace mirelune {
namespace {

// The room a title leaves in a file name for the longest name the program makes from it,
// that of a fragment of one stream of a merge, "T.f<format id>.<ext>.part-Frag<n>.part":
// for format ids up to 64 bytes, extensions up to 10 and fragment numbers up to 6 digits.
constexpr size_t kEndingsRoom = 2 + 64 + 1 + 10 + 10 + 6 + 5;

// The same in a path that Windows limits, for the format ids that sites use (YouTube's
// "137", "251-drc"; "hls-2176-1"), up to 16 characters, and extensions up to 5: endings
// as wide as those of a name would leave a folder of 150 characters no title at all.
constexpr size_t kPathEndingsRoom = 2 + 16 + 1 + 5 + 10 + 6 + 5;

// The UTF-16 units of `text`: two for a character past U+FFFF.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  while (!text.empty()) {
    utf8::Decoded decoded = utf8::decode(text);
    units += decoded.code > 0xFFFF ? 2 : 1;
    text.remove_prefix(decoded.length);
  }
  return units;
}

// The title's cut in its field's unit: in bytes on a file system that counts bytes, in
// characters where it counts UTF-16 units (two at most for one).
size_t cut_length(const TitleRoom& room) {
  return room.in_utf16_units ? room.length / 2 : room.length;
}

std::string title_cut(size_t length, const TitleRoom& room) {
  return "." + std::to_string(length) + (room.in_utf16_units ? "s" : "B");
}

}  // namespace

std::optional<TitleRoom> title_room(std::string_view folder, const platform::FileNameLimit& limit,
                                    bool windows_paths) {
  TitleRoom room{limit.length > kEndingsRoom ? limit.length - kEndingsRoom : 0,
                 limit.in_utf16_units};
  // A "\\?\" path is handed to the file system as it is, without the limit.
  if (windows_paths && folder.rfind("\\\\?\\", 0) != 0) {
    // A byte counts one UTF-16 unit at least, so the path's room serves either unit.
    const size_t used = utf16_length(folder) + kPathEndingsRoom;
    room.length = std::min(room.length, used < kWindowsPathLimit ? kWindowsPathLimit - used : 0);
  }
  // One character, and the device mark that may follow it.
  if (cut_length(room) < 2) return std::nullopt;
  return room;
}

// The output template with each "%(title)s" field shortened to fit a file name. The
// program shortens after replacing the characters that a file name cannot hold, which
// may take three bytes for one; so the title is first replaced into a field of its own
// and cut there (`fitted_title_arguments()`).
std::string fitted_template(const std::string& path, const TitleRoom& room) {
  const std::string field =
      "%(mirelune_fit,mirelune_file_title,title)" + title_cut(cut_length(room), room);
  static const std::string kTitle = "%(title)s";
  std::string fitted;
  for (size_t i = 0; i < path.size();) {
    if (path.compare(i, 2, "%%") == 0) {
      fitted += "%%";
      i += 2;
    } else if (path.compare(i, kTitle.size(), kTitle) == 0) {
      fitted += field;
      i += kTitle.size();
    } else {
      fitted += path[i++];
    }
  }
  return fitted;
}

namespace {

// The combining marks as the members of a Python character class.
std::string combining_mark_members() {
  std::string members;
  for (size_t i = 0; i < kCombiningMarkRanges; ++i) {
    utf8::append(members, kCombiningMarks[i].first);
    if (kCombiningMarks[i].last == kCombiningMarks[i].first) continue;
    members += '-';
    utf8::append(members, kCombiningMarks[i].last);
  }
  return members;
}

// The Windows device names as a Python expression that ignores letter case.
std::string device_name_expression() {
  std::string names;
  for (std::string_view name : kWindowsDeviceNames) {
    for (char c : name) names += c == '$' ? std::string("\\$") : std::string(1, c);
    names += "|";
  }
  std::string digits;
  for (std::string_view digit : kWindowsDeviceDigits) digits += digit;
  for (std::string_view name : kWindowsNumberedDevices)
    names += std::string(name) + "[" + digits + "]|";
  names.pop_back();
  return "(?i:" + names + ")";
}

}  // namespace

// The replaced title; on Windows without the white space at its ends (of any kind: a
// title may begin with U+3000); its cut without a character that is parted from the
// combining marks after it; on Windows, without the white space the cut leaves at its
// end, and marked where its file name would be a Windows device (is_windows_device_name():
// "CON.mp4", "nul .x.mp4") by a "_" right after the device's name. The mark comes after
// every step that removes characters (" CON" and "CON", 80 spaces, "x" would be CON
// again), so the cut leaves one character for it. The cut's expression reads "CUT/TITLE/"
// (the replaced title holds no '/') and keeps the cut when what follows it in the title is
// no mark, or else the cut without its last letter and that letter's marks. The mark's
// expression reads "TITLE/_" and takes "_" into mirelune_mark only after a device name;
// the next step joins the parts again.
std::vector<std::string> fitted_title_arguments(bool device_names, const TitleRoom& room) {
  static const std::string kMarks = combining_mark_members();
  const std::string mark = "[" + kMarks + "]";
  const size_t length = cut_length(room);
  const std::string cut =
      "%(mirelune_file_title)" + title_cut(device_names && length > 0 ? length - 1 : length, room);
  std::vector<std::string> arguments = {"--parse-metadata", "%(title)S:%(mirelune_file_title)s"};
  if (device_names) {
    arguments.insert(arguments.end(),
                     {"--parse-metadata",
                      "%(mirelune_file_title)s:(?s)^\\s*(?P<mirelune_file_title>.*?)\\s*\\Z"});
  }
  arguments.insert(arguments.end(), {"--parse-metadata",
                                     cut +
                                         "/%(mirelune_file_title)s/:(?s)^(?P<mirelune_fit>[^/]*?)"
                                         "(?:/(?P=mirelune_fit)(?!" +
                                         mark + ")|([^/" + kMarks + "]?" + mark +
                                         "*)/(?P=mirelune_fit)\\2" + mark + ")"});
  if (device_names) {
    arguments.insert(arguments.end(),
                     {"--parse-metadata",
                      "%(mirelune_fit)s/_:(?s)^(?P<mirelune_stem>(?P<mirelune_device>" +
                          device_name_expression() +
                          "(?= *\\.|\\s*/_\\Z))?)(?P<mirelune_rest>.*?)\\s*/"
                          "(?P<mirelune_mark>(?(mirelune_device)_|))_?\\Z",
                      "--parse-metadata",
                      "%(mirelune_stem)s%(mirelune_mark)s%(mirelune_rest)s:%(mirelune_fit)s"});
  }
  return arguments;
}

}  // namespace mirelune
