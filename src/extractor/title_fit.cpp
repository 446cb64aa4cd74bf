// The title cut to fit a file name, by yt-dlp's own template fields and metadata parsing.
#include "extractor/title_fit.h"

#include <string_view>

#include "core/combining_marks.h"
#include "core/utf8.h"

namespace mirelune {
namespace {

// The room a title leaves in a file name for the longest name the program makes from it,
// that of a fragment of one stream of a merge, "T.f<format id>.<ext>.part-Frag<n>.part":
// for format ids up to 64 bytes, extensions up to 10 and fragment numbers up to 6 digits.
constexpr size_t kEndingsRoom = 2 + 64 + 1 + 10 + 10 + 6 + 5;

// The title's cut: in bytes on a file system that counts bytes, in characters where it
// counts UTF-16 units (two at most for one).
std::string title_cut(const platform::FileNameLimit& limit) {
  const size_t room = limit.length - kEndingsRoom;
  return limit.in_utf16_units ? "." + std::to_string(room / 2) + "s"
                              : "." + std::to_string(room) + "B";
}

}  // namespace

// The output template with each "%(title)s" field shortened to fit a file name. The
// program shortens after replacing the characters that a file name cannot hold, which
// may take three bytes for one; so the title is first replaced into a field of its own
// and cut there (`fitted_title_arguments()`).
std::string fitted_template(const std::string& path, const platform::FileNameLimit& limit) {
  const std::string field = "%(mirelune_fit,mirelune_file_title,title)" + title_cut(limit);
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
  for (std::string_view name : kWindowsDeviceNames) names += std::string(name) + "|";
  std::string digits;
  for (std::string_view digit : kWindowsDeviceDigits) digits += digit;
  for (std::string_view name : kWindowsNumberedDevices)
    names += std::string(name) + "[" + digits + "]|";
  names.pop_back();
  return "(?i:" + names + ")";
}

}  // namespace

// The replaced title, marked where its file name would be a Windows device (is_windows_
// device_name(): "CON.mp4", "nul .x.mp4") by a "_" right after the device's name, then its
// cut without a character that is parted from the combining marks after it. The mark
// comes before the cut, which keeps it (it stands within the first five characters). The
// mark's expression reads "TITLE/_" and takes "_" into mirelune_mark only after a device
// name; the next step joins the parts again. The cut's expression reads "CUT/TITLE/" (the
// replaced title holds no '/') and keeps the cut when what follows it in the title is no
// mark, or else the cut without its last letter and that letter's marks.
std::vector<std::string> fitted_title_arguments(bool device_names,
                                                const platform::FileNameLimit& limit) {
  static const std::string kMarks = combining_mark_members();
  const std::string mark = "[" + kMarks + "]";
  const std::string cut = "%(mirelune_file_title)" + title_cut(limit);
  std::vector<std::string> arguments = {"--parse-metadata", "%(title)S:%(mirelune_file_title)s"};
  if (device_names) {
    arguments.insert(
        arguments.end(),
        {"--parse-metadata",
         "%(mirelune_file_title)s/_:(?s)^(?P<mirelune_stem>(?P<mirelune_device>" +
             device_name_expression() +
             "(?= *(?:\\.|/_\\Z)))?)(?P<mirelune_rest>.*)/"
             "(?P<mirelune_mark>(?(mirelune_device)_|))_?\\Z",
         "--parse-metadata",
         "%(mirelune_stem)s%(mirelune_mark)s%(mirelune_rest)s:%(mirelune_file_title)s"});
  }
  arguments.insert(arguments.end(), {"--parse-metadata",
                                     cut +
                                         "/%(mirelune_file_title)s/:(?s)^(?P<mirelune_fit>[^/]*?)"
                                         "(?:/(?P=mirelune_fit)(?!" +
                                         mark + ")|([^/" + kMarks + "]?" + mark +
                                         "*)/(?P=mirelune_fit)\\2" + mark + ")"});
  return arguments;
}

}  // namespace mirelune
