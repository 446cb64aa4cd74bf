// The working folder's name and layout, its making, and the checked folder.
#include "downloader/working_folder.h"

#include <stdexcept>

#include "core/hex.h"
#include "core/path.h"
#include "core/text_hash.h"
#include "downloader/removal.h"

namespace mirelune {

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

std::string choice_folder_name(const std::string& quality, const std::string& output_format) {
  std::string name;
  append_hex(name, text_hash(quality + '\n' + output_format), 8);
  return name;
}

std::optional<std::string> own_file(const platform::FileSystem& files,
                                    const std::string& own_folder, const std::string& reported) {
  const PathStyle style = files.path_style();
  const std::string name = file_name_of(style, reported);
  if (own_folder.empty() || name.empty() || name == "." || name == "..") return std::nullopt;
  // Both named by the one call, so that one form (with or without a long path's prefix on
  // Windows) meets the other.
  std::optional<std::string> folder = files.resolved_folder(folder_of(style, reported));
  std::optional<std::string> own = files.resolved_folder(own_folder);
  if (!folder || !own || *folder != *own) return std::nullopt;
  return join_path(style, own_folder, name);
}

void deliver_waiting_files(platform::FileSystem& files, const std::string& address_folder,
                           const std::string& folder, Output& out) {
  const PathStyle style = files.path_style();
  const std::string checked = join_path(style, address_folder, kCheckedFolderName);
  if (!is_private_folder(files, checked)) return;
  std::vector<std::string> names;
  try {
    names = files.list_folder(checked);
  } catch (const std::exception& failure) {
    out.line(std::string("Checked file kept for the next run: ") + failure.what());
    return;
  }
  for (const std::string& name : names) {
    const std::string path = join_path(style, checked, name);
    if (!is_plain_file(files, path)) continue;
    try {
      PlacedFile placed = place_finished_file(files, path, folder);
      out.line(placed_line(placed, name).value_or("Saved: " + placed.name));
    } catch (const std::exception& failure) {
      out.line(std::string("Checked file kept for the next run: ") + failure.what());
    }
  }
  remove_folder_if_empty(files, checked);
}

PlacedFile deliver_checked_file(platform::FileSystem& files, const std::string& path,
                                const std::string& address_folder, const std::string& folder) {
  // Checked, it waits where no rule removes it, so that a failed move out, or an
  // interruption before it, leaves it for the next run of the address whatever its choice.
  const PathStyle style = files.path_style();
  const std::string checked = join_path(style, address_folder, kCheckedFolderName);
  const std::string waiting = join_path(style, checked, file_name_of(style, path));
  bool moved = false;
  try {
    files.create_private_folder(checked);
    moved = files.move_file_without_replacing(path, waiting);
  } catch (const std::exception&) {
    // It goes from where it is.
  }
  if (!moved) remove_folder_if_empty(files, checked);
  PlacedFile placed = place_finished_file(files, moved ? waiting : path, folder);
  if (moved) remove_folder_if_empty(files, checked);
  return placed;
}

std::string make_working_folder(platform::FileSystem& files, const std::string& folder,
                                const std::string& url, const std::string& quality,
                                const std::string& output_format, Output& out) {
  // yt-dlp works wholly in a folder of the address's own, so that it never takes a file
  // that was in the download folder for one of its own, and in it in a folder of the
  // choice's, so that it never takes one made for another choice. A folder refused (a
  // link, another user's, one open to others) fails the download with nothing removed or
  // changed: nothing in it is provably ours.
  const PathStyle style = files.path_style();
  const std::string address_folder = join_path(style, folder, working_folder_name(url));
  const std::string choice = choice_folder_name(quality, output_format);
  files.create_private_folder(address_folder);
  deliver_waiting_files(files, address_folder, folder, out);
  remove_other_choices(files, address_folder, choice, out);
  const std::string work = join_path(style, address_folder, choice);
  try {
    files.create_private_folder(work);
  } catch (const std::exception&) {
    remove_folder_if_empty(files, address_folder, &out);
    throw;
  }
  // What an interrupted download of an address never downloaded again left would stay
  // hidden for good.
  remove_forsaken_working_folders(files, folder, working_folder_name(url));
  return work;
}

}  // namespace mirelune
