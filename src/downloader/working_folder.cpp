// The working folder's name and layout, the rule of a forsaken one and its removal, the
// checked folder, the numbered name of a second copy, and the move of a finished file into
// the download folder.
#include "downloader/working_folder.h"

#include <memory>
#include <stdexcept>

#include "core/hex.h"
#include "core/path.h"
#include "core/text_hash.h"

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

namespace {

void cleanup_failed(const std::exception& failure, Output* out) {
  if (out) out->line(std::string("Error cleaning up partial files: ") + failure.what());
}

// Nothing but a regular file is removed: a link, a pipe or a folder is no file of yt-dlp's.
void remove_regular_file(platform::FileSystem& files, const std::string& path, Output* out) {
  if (!files.is_regular_file(path)) return;
  try {
    files.remove_file(path);
    if (out) out->line("Removed partial file: " + file_name_of(files.path_style(), path));
  } catch (const std::exception& failure) {
    cleanup_failed(failure, out);
  }
}

}  // namespace

void remove_own_files(platform::FileSystem& files, const std::string& own_folder,
                      const std::vector<std::string>& kept, Output* out) {
  std::vector<std::string> names;
  try {
    names = files.list_folder(own_folder);
  } catch (const std::exception& failure) {
    return cleanup_failed(failure, out);
  }
  const PathStyle style = files.path_style();
  for (const std::string& name : names) {
    const std::string path = join_path(style, own_folder, name);
    bool keep = false;
    for (const std::string& file : kept)
      keep = keep || file_name_key(style, file_name_of(style, file)) == file_name_key(style, name);
    if (!keep) remove_regular_file(files, path, out);
  }
}

void remove_empty_own_folder(platform::FileSystem& files, const std::string& own_folder,
                             Output& out) {
  try {
    files.remove_empty_folder(own_folder);
  } catch (const std::exception& failure) {
    cleanup_failed(failure, &out);
  }
}

namespace {

bool is_lower_hex(const std::string& text, std::size_t from, std::size_t digits) {
  if (text.size() != from + digits) return false;
  for (std::size_t i = from; i < text.size(); ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

bool is_private_folder(const platform::FileSystem& files, const std::string& path) {
  std::optional<platform::EntryStatus> status = files.entry_status(path);
  return status && status->kind == platform::EntryStatus::Kind::folder && status->private_folder;
}

}  // namespace

bool is_working_folder_name(const std::string& name) {
  return (name.starts_with(".mrl-") && is_lower_hex(name, 5, 12)) ||
         (name.starts_with(".mirelune-") && is_lower_hex(name, 10, 16));
}

bool is_choice_folder_name(const std::string& name) { return is_lower_hex(name, 0, 8); }

namespace {

bool unchanged_for_long(const FolderEntry& entry) {
  return entry.status.seconds_since_modified >= kForsakenAfterSeconds;
}

bool is_program_folder(const FolderEntry& entry) {
  return entry.status.kind == platform::EntryStatus::Kind::folder && entry.status.private_folder &&
         unchanged_for_long(entry);
}

}  // namespace

bool is_forsaken_working_folder(const FolderEntry& entry) {
  using Kind = platform::EntryStatus::Kind;
  if (!is_working_folder_name(entry.name) || !is_program_folder(entry)) return false;
  for (const FolderEntry& choice : entry.entries) {
    if (!is_choice_folder_name(choice.name) || !is_program_folder(choice)) return false;
    for (const FolderEntry& file : choice.entries)
      if (file.status.kind != Kind::file || !unchanged_for_long(file)) return false;
  }
  return true;
}

void remove_other_choices(platform::FileSystem& files, const std::string& address_folder,
                          const std::string& choice_name, Output& out) {
  std::vector<std::string> names;
  try {
    names = files.list_folder(address_folder);
  } catch (const std::exception& failure) {
    return cleanup_failed(failure, &out);
  }
  const PathStyle style = files.path_style();
  for (const std::string& name : names) {
    if (file_name_key(style, name) == file_name_key(style, choice_name)) continue;
    const std::string path = join_path(style, address_folder, name);
    std::optional<platform::EntryStatus> status = files.entry_status(path);
    if (!status) continue;
    if (status->kind == platform::EntryStatus::Kind::file) {
      remove_regular_file(files, path, &out);
    } else if (is_choice_folder_name(name) && is_private_folder(files, path)) {
      remove_own_files(files, path, {}, &out);
      remove_empty_own_folder(files, path, out);
    }
    // Anything else (the checked folder, a link, a folder of another name) is not another
    // choice's: it stays as it is.
  }
}

namespace {

// The line of where a finished file went, when it did not keep its own name.
std::optional<std::string> placed_line(const PlacedFile& placed, const std::string& own) {
  if (placed.how == PlacedFile::How::renamed)
    return "Saved as " + placed.name + ": " + own + " is another file already in the folder";
  if (placed.how == PlacedFile::How::already_there)
    return "Already in the folder with the same content: " + placed.name;
  return std::nullopt;
}

void remove_if_empty(platform::FileSystem& files, const std::string& folder) {
  try {
    files.remove_empty_folder(folder);
  } catch (const std::exception&) {
    // Left for a later run.
  }
}

}  // namespace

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
    std::optional<platform::EntryStatus> status = files.entry_status(path);
    if (!status || status->kind != platform::EntryStatus::Kind::file) continue;
    try {
      PlacedFile placed = place_finished_file(files, path, folder);
      out.line(placed_line(placed, name).value_or("Saved: " + placed.name));
    } catch (const std::exception& failure) {
      out.line(std::string("Checked file kept for the next run: ") + failure.what());
    }
  }
  remove_if_empty(files, checked);
}

namespace {

// The entry at `path` named `name` as the file system shows it, with its entries `depth`
// levels down; nothing when it is gone.
std::optional<FolderEntry> read_entry(const platform::FileSystem& files, const std::string& path,
                                      const std::string& name, int depth) {
  std::optional<platform::EntryStatus> status = files.entry_status(path);
  if (!status) return std::nullopt;
  FolderEntry entry{name, *status, {}};
  if (depth == 0 || status->kind != platform::EntryStatus::Kind::folder) return entry;
  for (const std::string& inner : files.list_folder(path)) {
    std::optional<FolderEntry> read =
        read_entry(files, join_path(files.path_style(), path, inner), inner, depth - 1);
    if (!read) return std::nullopt;
    entry.entries.push_back(std::move(*read));
  }
  return entry;
}

}  // namespace

void remove_forsaken_working_folders(platform::FileSystem& files, const std::string& folder,
                                     const std::string& own_name) {
  const PathStyle style = files.path_style();
  std::vector<std::string> names;
  try {
    names = files.list_folder(folder);
  } catch (const std::exception&) {
    return;  // an unreadable download folder holds nothing we could remove
  }
  for (const std::string& name : names) {
    if (!is_working_folder_name(name) || name == own_name) continue;
    // Held from the judgement to the last removal: a run of that address waits meanwhile.
    std::unique_ptr<platform::HeldLock> lock = files.try_download_lock(folder, name);
    if (!lock) continue;
    const std::string address = join_path(style, folder, name);
    std::optional<FolderEntry> entry;
    try {
      entry = read_entry(files, address, name, 2);
    } catch (const std::exception&) {
      continue;
    }
    if (!entry || !is_forsaken_working_folder(*entry)) continue;
    for (const FolderEntry& choice : entry->entries) {
      const std::string choice_path = join_path(style, address, choice.name);
      for (const FolderEntry& file : choice.entries) {
        try {
          files.remove_file(join_path(style, choice_path, file.name));
        } catch (const std::exception&) {
          // What cannot go stays, for a later download to try again.
        }
      }
      remove_if_empty(files, choice_path);
    }
    remove_if_empty(files, address);
  }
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
  if (!moved) remove_if_empty(files, checked);
  PlacedFile placed = place_finished_file(files, moved ? waiting : path, folder);
  if (moved) remove_if_empty(files, checked);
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
    remove_empty_own_folder(files, address_folder, out);
    throw;
  }
  // What an interrupted download of an address never downloaded again left would stay
  // hidden for good.
  remove_forsaken_working_folders(files, folder, working_folder_name(url));
  return work;
}

}  // namespace mirelune
