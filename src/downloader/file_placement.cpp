// A finished file's final name in the download folder.
#include "downloader/file_placement.h"

#include <stdexcept>

#include "core/path.h"
#include "downloader/removal.h"

namespace mirelune {
namespace {

// Inclusive bound: with the own name tried as number 0, up to 10000 names are tested before
// placement gives up.
constexpr unsigned kLastNumber = 9999;

}  // namespace

std::string numbered_file_name(const std::string& name, unsigned number) {
  auto [root, extension] = split_extension(name);
  return root + " (" + std::to_string(number) + ")" + extension;
}

std::optional<std::string> placed_line(const PlacedFile& placed, const std::string& own) {
  if (placed.how == PlacedFile::How::renamed)
    return "Saved as " + placed.name + ": " + own + " is another file already in the folder";
  if (placed.how == PlacedFile::How::already_there)
    return "Already in the folder with the same content: " + placed.name;
  return std::nullopt;
}

PlacedFile place_finished_file(platform::FileSystem& files, const std::string& path,
                               const std::string& folder) {
  const PathStyle style = files.path_style();
  const std::string own = file_name_of(style, path);
  // Each candidate is built from the own name, not the previous candidate, so suffixes don't pile
  // up: "T (2).mp4", not "T (1) (2).mp4".
  for (unsigned number = 0; number <= kLastNumber; ++number) {
    PlacedFile placed;
    placed.name = number == 0 ? own : numbered_file_name(own, number);
    const std::string target = join_path(style, folder, placed.name);
    // The move attempt doubles as the test for a free name; a separate check beforehand could be
    // outdated by another run.
    if (files.move_file_without_replacing(path, target)) {
      placed.how = number == 0 ? PlacedFile::How::moved : PlacedFile::How::renamed;
      return placed;
    }
    // The same bytes are the same video: downloaded before, or by a run that finished first.
    if (files.same_file_content(path, target)) {
      // Removal must follow the comparison, which shows that the target holds the same bytes. The
      // name reported may be a numbered one.
      remove_placed_duplicate(files, path);
      placed.how = PlacedFile::How::already_there;
      return placed;
    }
  }
  // Every candidate was taken by different content; the finished file has not been moved or
  // removed.
  throw std::runtime_error("no free name for " + own + " in " + folder);
}

}  // namespace mirelune
