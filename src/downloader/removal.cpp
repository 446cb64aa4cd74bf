// The downloader's removals: the run's own files, other choices' folders, forsaken working
// folders, a placed duplicate.
#include "downloader/removal.h"

#include <memory>
#include <optional>

#include "core/path.h"

namespace mirelune {
namespace {

// Called from catch blocks so that one failed removal does not stop the rest; with `out` null the
// failure is dropped without a word.
void cleanup_failed(const std::exception& failure, Output* out) {
  if (out) out->line(std::string("Error cleaning up partial files: ") + failure.what());
}

// A link to a file is no file of yt-dlp's: the link stays, and so does what it names.
void remove_plain_file(platform::FileSystem& files, const std::string& path, Output* out) {
  // Looked up right before the removal, so an entry that is gone, or is a folder or a link, is
  // passed over without a line.
  if (!is_plain_file(files, path)) return;
  try {
    files.remove_file(path);
    if (out) out->line("Removed partial file: " + file_name_of(files.path_style(), path));
  } catch (const std::exception& failure) {
    cleanup_failed(failure, out);
  }
}

// Tests the length and the digits after position `from`, not the characters before it: a caller
// with a prefix must check that itself. With `from` 5 and `digits` 12, only a text of 17
// characters can pass.
bool is_lower_hex(const std::string& text, std::size_t from, std::size_t digits) {
  if (text.size() != from + digits) return false;
  for (std::size_t i = from; i < text.size(); ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

// The limit itself counts as long enough: 30 days are 2592000 seconds, and an entry of exactly
// that age passes.
bool unchanged_for_long(const FolderEntry& entry) {
  return entry.status.seconds_since_modified >= kForsakenAfterSeconds;
}

bool is_program_folder(const FolderEntry& entry) {
  return entry.status.kind == platform::EntryStatus::Kind::folder && entry.status.private_folder &&
         unchanged_for_long(entry);
}

// The entry at `path` named `name` as the file system shows it, with its entries `depth`
// levels down; nothing when it is gone.
std::optional<FolderEntry> read_entry(const platform::FileSystem& files, const std::string& path,
                                      const std::string& name, int depth) {
  std::optional<platform::EntryStatus> status = files.entry_status(path);
  if (!status) return std::nullopt;
  FolderEntry entry{name, *status, {}};
  // At depth 0 a folder comes back with no entries although it may hold some. Callers must judge
  // it by its kind, as is_forsaken_working_folder does when it accepts only plain files at the
  // lowest level.
  if (depth == 0 || status->kind != platform::EntryStatus::Kind::folder) return entry;
  for (const std::string& inner : files.list_folder(path)) {
    std::optional<FolderEntry> read =
        read_entry(files, join_path(files.path_style(), path, inner), inner, depth - 1);
    // An entry that vanished between the listing and this look means something else is at work in
    // the folder, so the whole reading is given up rather than judged in part.
    if (!read) return std::nullopt;
    entry.entries.push_back(std::move(*read));
  }
  return entry;
}

}  // namespace

bool is_plain_file(const platform::FileSystem& files, const std::string& path) {
  std::optional<platform::EntryStatus> status = files.entry_status(path);
  return status && status->kind == platform::EntryStatus::Kind::file;
}

bool is_private_folder(const platform::FileSystem& files, const std::string& path) {
  std::optional<platform::EntryStatus> status = files.entry_status(path);
  return status && status->kind == platform::EntryStatus::Kind::folder && status->private_folder;
}

void cleanup_partial_files(platform::FileSystem& files, const std::string& working_folder,
                           const std::vector<std::string>& kept, Output* out, bool and_folders) {
  const PathStyle style = files.path_style();
  std::vector<std::string> names;
  try {
    names = files.list_folder(working_folder);
  } catch (const std::exception& failure) {
    cleanup_failed(failure, out);
    // A failed listing removes no file but does not return: the folder removals below are still
    // tried, and they take only empty folders.
    names.clear();
  }
  for (const std::string& name : names) {
    // `kept` holds paths while the listing gives bare names, so both sides are reduced to a file
    // name and compared by file_name_key in the file system's own style. An empty `kept` spares
    // nothing.
    bool keep = false;
    for (const std::string& file : kept)
      keep = keep || file_name_key(style, file_name_of(style, file)) == file_name_key(style, name);
    if (!keep) remove_plain_file(files, join_path(style, working_folder, name), out);
  }
  if (!and_folders) return;
  // Inner folder first: the address's folder can only become empty once the working folder in it
  // is gone.
  remove_folder_if_empty(files, working_folder, out);
  remove_folder_if_empty(files, folder_of(style, working_folder), out);
}

void remove_folder_if_empty(platform::FileSystem& files, const std::string& folder, Output* out) {
  try {
    files.remove_empty_folder(folder);
  } catch (const std::exception& failure) {
    cleanup_failed(failure, out);
  }
}

void remove_other_choices(platform::FileSystem& files, const std::string& address_folder,
                          const std::string& choice_name, Output& out) {
  std::vector<std::string> names;
  try {
    names = files.list_folder(address_folder);
  } catch (const std::exception& failure) {
    // Without a listing there is nothing to clear; the failure is printed and the caller goes on
    // to take up its own choice's folder.
    return cleanup_failed(failure, &out);
  }
  const PathStyle style = files.path_style();
  for (const std::string& name : names) {
    if (file_name_key(style, name) == file_name_key(style, choice_name)) continue;
    const std::string path = join_path(style, address_folder, name);
    if (is_plain_file(files, path)) {
      remove_plain_file(files, path, &out);
    } else if (is_choice_folder_name(name) && is_private_folder(files, path)) {
      // `and_folders` is false because the default would also try to remove the address's folder,
      // in which make_working_folder is about to create the choice's folder. The other choice's
      // folder alone goes in the next step.
      cleanup_partial_files(files, path, {}, &out, false);
      remove_folder_if_empty(files, path, &out);
    }
    // Anything else (the checked folder, a link, a folder of another name) is not another
    // choice's: it stays as it is.
  }
}

bool is_working_folder_name(const std::string& name) {
  // The offsets 5 and 10 are the lengths of the two prefixes, so whole names have 17 and 26
  // characters; a longer or shorter one is refused.
  return (name.starts_with(".mrl-") && is_lower_hex(name, 5, 12)) ||
         (name.starts_with(".mirelune-") && is_lower_hex(name, 10, 16));
}

bool is_choice_folder_name(const std::string& name) { return is_lower_hex(name, 0, 8); }

bool is_forsaken_working_folder(const FolderEntry& entry) {
  using Kind = platform::EntryStatus::Kind;
  // Name, kind, privacy and age must hold for the outer folder before its entries count. One with
  // no entries at all passes, and so does an empty choice folder.
  if (!is_working_folder_name(entry.name) || !is_program_folder(entry)) return false;
  for (const FolderEntry& choice : entry.entries) {
    // The checked folder's name is not 8 hexadecimal digits, so its mere presence keeps the whole
    // working folder.
    if (!is_choice_folder_name(choice.name) || !is_program_folder(choice)) return false;
    // Files are tested for age one by one, since writing into an existing file need not change the
    // time of the folder that holds it.
    for (const FolderEntry& file : choice.entries)
      if (file.status.kind != Kind::file || !unchanged_for_long(file)) return false;
  }
  return true;
}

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
    // The name is tested before the lock is tried, so no lock is taken for unrelated entries of
    // the download folder. The run's own folder is skipped because it has just been taken up.
    if (!is_working_folder_name(name) || name == own_name) continue;
    // Held from the judgement to the last removal: a run of that address waits meanwhile.
    std::unique_ptr<platform::HeldLock> lock = files.try_download_lock(folder, name);
    // No lock means a run may be using that folder, so it is left for a later download. A lock
    // gained is released at the end of this pass of the loop, before the next name.
    if (!lock) continue;
    const std::string address = join_path(style, folder, name);
    std::optional<FolderEntry> entry;
    try {
      // Two levels are enough for the layout: the address's folder is read at depth 2, choice
      // folders at 1 and their files at 0.
      entry = read_entry(files, address, name, 2);
    } catch (const std::exception&) {
      continue;
    }
    if (!entry || !is_forsaken_working_folder(*entry)) continue;
    // Removal works from the inside out and only on what was read and judged above. A file that
    // appeared since is not in `entry`, so it stays and keeps its folder from being empty.
    for (const FolderEntry& choice : entry->entries) {
      const std::string choice_path = join_path(style, address, choice.name);
      for (const FolderEntry& file : choice.entries)
        remove_plain_file(files, join_path(style, choice_path, file.name), nullptr);
      // Called without an output, so a failure here is silent and the loop goes on with the next
      // choice.
      remove_folder_if_empty(files, choice_path);
    }
    remove_folder_if_empty(files, address);
  }
}

void remove_placed_duplicate(platform::FileSystem& files, const std::string& path) {
  // Unlike the other removals, this one catches nothing and does not test the entry's kind: the
  // caller must already know that `path` is the duplicate, and learns of a failure by the
  // exception.
  files.remove_file(path);
}

}  // namespace mirelune
