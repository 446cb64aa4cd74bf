// The working folder's name, the numbered name of a second copy, and the move of a
// finished file into the download folder.
#include "downloader/working_folder.h"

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
    if (files.is_regular_file(path)) {
      remove_regular_file(files, path, &out);
      continue;
    }
    try {
      files.create_private_folder(path);  // a folder of ours, no link, before anything in it goes
    } catch (const std::exception&) {
      continue;  // not ours: left alone
    }
    remove_own_files(files, path, {}, &out);
    remove_empty_own_folder(files, path, out);
  }
}

namespace {

bool unchanged_for_long(const platform::FileSystem& files, const std::string& path) {
  std::optional<std::int64_t> age = files.seconds_since_modified(path);
  return age && *age >= kForsakenAfterSeconds;
}

// The folders and files of a forsaken working folder (`address`, accepted as the user's
// own), deepest first, when none of them changed for long; nothing otherwise. A folder in
// it is accepted so too.
std::optional<std::vector<std::string>> forsaken_entries(platform::FileSystem& files,
                                                         const std::string& address) {
  const PathStyle style = files.path_style();
  if (!unchanged_for_long(files, address)) return std::nullopt;
  std::vector<std::string> entries;
  for (const std::string& name : files.list_folder(address)) {
    const std::string path = join_path(style, address, name);
    if (!unchanged_for_long(files, path)) return std::nullopt;
    if (!files.is_regular_file(path)) {
      files.create_private_folder(path);  // a folder of ours, no link, or it stays
      for (const std::string& inner : files.list_folder(path)) {
        const std::string file = join_path(style, path, inner);
        if (!unchanged_for_long(files, file)) return std::nullopt;
        entries.push_back(file);
      }
    }
    entries.push_back(path);
  }
  return entries;
}

}  // namespace

void remove_forsaken_working_folders(platform::FileSystem& files, const std::string& folder,
                                     const std::string& own_name) {
  const PathStyle style = files.path_style();
  const std::string prefix = own_name.substr(0, own_name.rfind('-') + 1);
  // The name earlier versions gave a working folder: no run takes one of those up again.
  const std::string earlier_prefix = ".mirelune-";
  try {
    for (const std::string& name : files.list_folder(folder)) {
      if (!(name.starts_with(prefix) || name.starts_with(earlier_prefix)) ||
          file_name_key(style, name) == file_name_key(style, own_name))
        continue;
      const std::string address = join_path(style, folder, name);
      std::optional<std::vector<std::string>> entries;
      try {
        files.create_private_folder(address);  // another user's, or a link: not ours
        entries = forsaken_entries(files, address);
      } catch (const std::exception&) {
        continue;
      }
      if (!entries) continue;
      for (const std::string& path : *entries) {
        try {
          if (files.is_regular_file(path))
            files.remove_file(path);
          else
            files.remove_empty_folder(path);
        } catch (const std::exception&) {
          // What cannot go stays, for a later download to try again.
        }
      }
      try {
        files.remove_empty_folder(address);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    // An unreadable download folder holds nothing we could remove.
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

std::string make_working_folder(platform::FileSystem& files, const std::string& folder,
                                const std::string& url, const std::string& quality,
                                const std::string& output_format, Output& out) {
  // yt-dlp works wholly in a folder of the address's own, so that it never takes a file
  // that was in the download folder for one of its own, and in it in a folder of the
  // choice's, so that it never takes one made for another choice. A folder refused (a
  // link, another user's) fails the download with nothing removed: nothing in it is ours.
  const PathStyle style = files.path_style();
  const std::string address_folder = join_path(style, folder, working_folder_name(url));
  const std::string choice = choice_folder_name(quality, output_format);
  files.create_private_folder(address_folder);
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
