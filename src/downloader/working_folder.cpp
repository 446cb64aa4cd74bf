// The working folder's name, the numbered name of a second copy, and the move of a
// finished file into the download folder.
#include "downloader/working_folder.h"

#include <stdexcept>

#include "core/hex.h"
#include "core/path.h"
#include "core/text_hash.h"
#include "extractor/download_files.h"

namespace mirelune {
namespace {

constexpr unsigned kLastNumber = 9999;

}  // namespace

std::string working_folder_name(const std::string& address) {
  // A leading dot keeps it out of the way of a listing; the download lock, keyed by the
  // same address and folder, keeps two runs from using it at once. Short, since it
  // lengthens every path yt-dlp and FFmpeg write (Windows stops at 259 characters): 48
  // bits, the hash's upper ones, which depend on every byte, keep two addresses of one
  // folder apart (one pair in a million among 20000 addresses).
  std::string name = ".mrl-";
  append_hex(name, text_hash(address) >> 16, 12);
  return name;
}

std::string numbered_file_name(const std::string& name, unsigned number) {
  auto [root, extension] = split_extension(name);
  return root + " (" + std::to_string(number) + ")" + extension;
}

PlacedFile place_finished_file(platform::FileSystem& files, const std::string& path,
                               const std::string& folder) {
  const PathStyle style = files.path_style();
  const std::string own = file_name_of(style, path);
  for (unsigned number = 0; number <= kLastNumber; ++number) {
    PlacedFile placed;
    placed.name = number == 0 ? own : numbered_file_name(own, number);
    const std::string target = join_path(style, folder, placed.name);
    if (files.move_file_without_replacing(path, target)) {
      placed.how = number == 0 ? PlacedFile::How::moved : PlacedFile::How::renamed;
      return placed;
    }
    // The same bytes are the same video: downloaded before, or by a run that finished first.
    if (files.same_file_content(path, target)) {
      files.remove_file(path);
      placed.how = PlacedFile::How::already_there;
      return placed;
    }
  }
  throw std::runtime_error("no free name for " + own + " in " + folder);
}

}  // namespace mirelune
