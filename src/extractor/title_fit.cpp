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

// The same in a path that Windows limits, but for the format id, which yt-dlp counts
// itself: "T.f<id>.<ext>.part-Frag<n>.part" for extensions up to 5 and fragment numbers
// up to 6 digits.
constexpr size_t kPathEndingsRoom = 2 + 1 + 5 + 10 + 6 + 5;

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

// The longest title, in its field's unit, that fits both the name and the path; where
// titles are counted in UTF-16 units the cut counts characters of a title in which each
// character past U+FFFF has a placeholder before it (fitted_title_arguments()).
size_t cut_length(const TitleRoom& room) {
  return room.path_length ? std::min(room.length, *room.path_length) : room.length;
}

std::string title_cut(size_t length, const TitleRoom& room) {
  return "." + std::to_string(length) + (room.in_utf16_units ? "s" : "B");
}

}  // namespace

std::optional<TitleRoom> title_room(std::string_view folder, const platform::FileNameLimit& limit,
                                    bool windows_paths) {
  TitleRoom room{limit.length > kEndingsRoom ? limit.length - kEndingsRoom : 0,
                 limit.in_utf16_units, std::nullopt};
  // One character, and the device mark that may follow it.
  if (room.length < 2) return std::nullopt;
  // A "\\?\" path is handed to the file system as it is, without the limit.
  if (windows_paths && folder.rfind("\\\\?\\", 0) != 0) {
    const size_t used = utf16_length(folder) + kPathEndingsRoom;
    room.path_length = used < kWindowsPathLimit ? kWindowsPathLimit - used : 0;
    if (*room.path_length < kShortestRoomForFormatId + 2) return std::nullopt;
  }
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

namespace {

// Before each character past U+FFFF where a title is counted in UTF-16 units, so that
// yt-dlp's cut, which counts characters, counts units; and one per character of the format
// id before the title in a path. Neither can be in a replaced title, where yt-dlp puts a
// look-alike for each.
constexpr char kUnitPlaceholder = '<';
constexpr char kFormatIdPlaceholder = '>';

// The step that cuts `field` to `length` (in the room's unit) into `into`. It reads
// "CUT/TITLE/" (a replaced title holds no '/') and keeps the cut when what follows it in
// the title is no mark, or else the cut without its last letter and that letter's marks;
// in UTF-16 units also without a placeholder whose character the cut took off.
std::vector<std::string> cut_step(const std::string& when, const std::string& field, size_t length,
                                  const TitleRoom& room, const std::string& into) {
  static const std::string kMarks = combining_mark_members();
  const std::string from = when + "%(" + field + ")" + title_cut(length, room) + "/%(" + field +
                           ")s/:(?s)^(?P<" + into + ">[^/]*?)";
  const std::string back = "(?P=" + into + ")";
  if (!room.in_utf16_units) {
    const std::string mark = "[" + kMarks + "]";
    return {"--parse-metadata", from + "(?:/" + back + "(?!" + mark + ")|([^/" + kMarks + "]?" +
                                    mark + "*)/" + back + "\\2" + mark + ")"};
  }
  const std::string unit(1, kUnitPlaceholder);
  const std::string mark = "(?:" + unit + "?[" + kMarks + "])";
  return {"--parse-metadata", from + unit + "?(?:/" + back + "(?!" + mark + ")|((?:" + unit +
                                  "?[^/" + unit + kMarks + "])?" + mark + "*)" + unit + "?/" +
                                  back + "\\2" + mark + ")"};
}

std::vector<std::string> replace_step(const std::string& when, const std::string& field,
                                      const std::string& expression,
                                      const std::string& replacement) {
  return {"--replace-in-metadata", when + field, expression, replacement};
}

void append(std::vector<std::string>& arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

}  // namespace

// The replaced title; on Windows without the white space at its ends (of any kind: a
// title may begin with U+3000); cut for the name and, in a path, beside the format id,
// without a character that is parted from the combining marks after it; on Windows,
// without the white space the cut leaves at its end, "_" for a title left empty, and
// marked where its file name would be a Windows device (is_windows_device_name():
// "CON.mp4", "nul .x.mp4") by a "_" right after the device's name. The mark comes after
// every step that removes characters (" CON" and "CON", 80 spaces, "x" would be CON
// again), so the cut leaves one character for it. In a path the steps run once yt-dlp has
// selected the format, whose id goes before the title as that many placeholders, taken off
// again after the cut. The mark's expression reads "TITLE/_" and takes "_" into
// mirelune_mark only after a device name or for an empty title; the next step joins the
// parts again.
std::vector<std::string> fitted_title_arguments(bool device_names, const TitleRoom& room) {
  const std::string when = room.path_length ? "video:" : "";
  const size_t for_mark = device_names ? 1 : 0;
  std::vector<std::string> arguments = {"--parse-metadata",
                                        when + "%(title)S:%(mirelune_file_title)s"};
  if (device_names) {
    append(arguments,
           {"--parse-metadata",
            when + "%(mirelune_file_title)s:(?s)^\\s*(?P<mirelune_file_title>.*?)\\s*\\Z"});
  }
  const std::string unit(1, kUnitPlaceholder), format_id(1, kFormatIdPlaceholder);
  if (room.in_utf16_units) {
    append(arguments,
           replace_step(when, "mirelune_file_title", "([\\U00010000-\\U0010FFFF])", unit + "\\1"));
  }
  const size_t name_cut = room.length > for_mark ? room.length - for_mark : 0;
  if (!room.path_length) {
    append(arguments, cut_step(when, "mirelune_file_title", name_cut, room, "mirelune_fit"));
  } else {
    const size_t path_cut = *room.path_length > for_mark ? *room.path_length - for_mark : 0;
    append(arguments, cut_step(when, "mirelune_file_title", name_cut, room, "mirelune_file_title"));
    append(arguments, {"--parse-metadata", when + "%(format_id)s:(?s)^(?P<mirelune_id>.*)"});
    append(arguments, replace_step(when, "mirelune_id", "(?s).", format_id));
    append(arguments, {"--parse-metadata", when + "%(mirelune_id)s%(mirelune_file_title)s:(?s)^"
                                                  "(?P<mirelune_with_id>.*)"});
    append(arguments, cut_step(when, "mirelune_with_id", path_cut, room, "mirelune_fit"));
    append(arguments, replace_step(when, "mirelune_fit", "^" + format_id + "+", ""));
  }
  if (room.in_utf16_units) append(arguments, replace_step(when, "mirelune_fit", unit, ""));
  if (device_names) {
    append(arguments,
           {"--parse-metadata",
            when + "%(mirelune_fit)s/_:(?s)^(?P<mirelune_stem>(?P<mirelune_device>" +
                device_name_expression() +
                "(?= *\\.|\\s*/_\\Z)|(?=/_\\Z))?)(?P<mirelune_rest>.*?)\\s*/"
                "(?P<mirelune_mark>(?(mirelune_device)_|))_?\\Z",
            "--parse-metadata",
            when + "%(mirelune_stem)s%(mirelune_mark)s%(mirelune_rest)s:%(mirelune_fit)s"});
  }
  return arguments;
}

}  // namespace mirelune
