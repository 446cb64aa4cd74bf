// Windows side of the system's file system: UTF-16 at every system call, backslash paths,
// and the long form of a path past the old limit (system_path()).
#include "platform/native_files.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/held_file_retry.h"
#include "platform/windows_text.h"

namespace mirelune::platform {
namespace {

bool is_folder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// `path` as UTF-16, or a failure with `context` when it is no UTF-8 text.
std::wstring wide_path(const std::string& path, const std::string& context) {
  try {
    return to_wide(path);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(context + ": invalid UTF-8 text");
  }
}

// What Windows answers while another program holds a file for a moment: a sharing violation
// (it did not share what we ask for), a lock violation (a locked range), or access denied (a
// file being scanned, or a name whose file was deleted while another program holds it open).
// A lasting denial answers the same, and fails once the waits are over.
bool is_held(unsigned long code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

// `call`, a system call that answers whether it succeeded, tried again while the file is
// held: 0, or its last error (never 0 for a failure, which would pass for success).
template <typename Call>
DWORD retried_while_held(Call call) {
  return retry_while_held(
      [&]() -> unsigned long {
        if (call()) return 0;
        DWORD code = ::GetLastError();
        return code != 0 ? code : ERROR_GEN_FAILURE;
      },
      is_held);
}

// A file's or folder's identity on its volume, with its times and size: a file index
// may come back for a new file of the same name (FAT, Wine on a file system that reuses
// inode numbers), and the times tell them apart.
struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0;
  FILETIME created{}, written{};
  DWORD size_high = 0, size_low = 0;
  bool operator==(const FileIdentity& other) const {
    auto same_time = [](const FILETIME& a, const FILETIME& b) {
      return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
    };
    return volume == other.volume && high == other.high && low == other.low &&
           same_time(created, other.created) && same_time(written, other.written) &&
           size_high == other.size_high && size_low == other.size_low;
  }
};

// The identity of the entry at `system` itself (not through a link); nothing, with `code`
// set, when it cannot be opened.
std::optional<FileIdentity> identity_of(const std::wstring& system, DWORD& code) {
  HANDLE entry = ::CreateFileW(
      system.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool known = ::GetFileInformationByHandle(entry, &info);
  code = known ? 0 : ::GetLastError();
  ::CloseHandle(entry);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh,  info.nFileIndexLow,
                      info.ftCreationTime,       info.ftLastWriteTime, info.nFileSizeHigh,
                      info.nFileSizeLow};
}

// The entries this run removed, by their keys (the path without a separator at its end, as
// the file system compares names), with their identities. A removed file or folder that
// another program holds open with delete sharing stays in its folder until that program
// closes it (FAT, exFAT, older Windows, Wine). Windows then refuses to open it ("access
// denied"); Wine opens it, and its identity tells it from a new entry of the same name.
std::mutex removed_lock;
std::map<std::string, std::optional<FileIdentity>> removed_entries;

std::string removed_key(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return file_name_key(PathStyle::windows, path);
}

void note_removed(const std::string& path, const std::optional<FileIdentity>& identity) {
  std::lock_guard<std::mutex> hold(removed_lock);
  removed_entries[removed_key(path)] = identity;
}

// A removal of `path` failed: what has that name now is no removed entry.
void note_not_removed(const std::string& path) {
  std::lock_guard<std::mutex> hold(removed_lock);
  removed_entries.erase(removed_key(path));
}

// Whether the entry at `path` is one that this run removed and another program holds open.
bool removed_but_held(const std::string& path) {
  std::optional<FileIdentity> removed;
  {
    std::lock_guard<std::mutex> hold(removed_lock);
    auto found = removed_entries.find(removed_key(path));
    if (found == removed_entries.end()) return false;
    removed = found->second;
  }
  DWORD code = 0;
  std::optional<FileIdentity> now = identity_of(system_path(to_wide(path)), code);
  if (!now) return code == ERROR_ACCESS_DENIED;
  return removed && *now == *removed;
}

// The names in `folder` when it holds entries and each is one that this run removed and
// another program holds open; none otherwise.
std::vector<std::string> removed_but_open(const std::string& folder) {
  std::vector<std::string> names;
  try {
    names = list_folder(folder);
    for (const std::string& name : names)
      if (!removed_but_held(join_path(folder, name))) return {};
  } catch (const std::runtime_error&) {
    return {};
  }
  return names;
}

std::string removed_but_open_reason(const std::vector<std::string>& names) {
  std::string reason = "removed but still open in another program";
  for (size_t i = 0; i < names.size(); ++i) reason += (i == 0 ? ": " : ", ") + names[i];
  return reason;
}

}  // namespace

PathStyle native_path_style() { return PathStyle::windows; }

std::string absolute_path(const std::string& path) {
  std::wstring wide = to_wide(path.empty() ? "." : path);
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) throw error("cannot make " + path + " absolute", ::GetLastError());
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size())
    throw error("cannot make " + path + " absolute", ::GetLastError());
  full.resize(n);
  return to_utf8(full);
}

bool is_regular_file(const std::string& path) noexcept {
  try {
    // Opening follows links; a device (NUL, CON) is no regular file.
    HANDLE file = ::CreateFileW(system_path(to_wide(path)).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = ::GetFileType(file) == FILE_TYPE_DISK &&
                   ::GetFileInformationByHandle(file, &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ::CloseHandle(file);
    return regular;
  } catch (...) {
    return false;
  }
}

std::optional<std::uint64_t> file_size(const std::string& path) noexcept {
  try {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!is_regular_file(path) ||
        !::GetFileAttributesExW(system_path(to_wide(path)).c_str(), GetFileExInfoStandard, &data))
      return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> seconds_since_modified(const std::string& path) noexcept {
  try {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(system_path(to_wide(path)).c_str(), GetFileExInfoStandard, &data))
      return std::nullopt;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& time) {
      return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                       time.dwLowDateTime);
    };
    return (ticks(now) - ticks(data.ftLastWriteTime)) / 10000000;  // 100 ns ticks
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<EntryStatus> entry_status(const std::string& path) noexcept {
  try {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(system_path(to_wide(path)).c_str(), GetFileExInfoStandard, &data))
      return std::nullopt;
    EntryStatus status;
    // A link or a junction is a reparse point; a folder takes the download folder's ACL.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      status.kind = EntryStatus::Kind::other;
    else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      status.kind = EntryStatus::Kind::folder;
    else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0)
      status.kind = EntryStatus::Kind::file;
    status.private_folder = status.kind == EntryStatus::Kind::folder;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& time) {
      return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                       time.dwLowDateTime);
    };
    status.seconds_since_modified = (ticks(now) - ticks(data.ftLastWriteTime)) / 10000000;
    return status;
  } catch (...) {
    return std::nullopt;
  }
}

bool keeps_owners_and_modes(const std::string& path) noexcept {
  (void)path;
  return true;
}

std::optional<std::uint64_t> free_space(const std::string& folder) noexcept {
  try {
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(system_path(to_wide(folder)).c_str(), &available, nullptr, nullptr))
      return std::nullopt;
    return available.QuadPart;
  } catch (...) {
    return std::nullopt;
  }
}

bool file_name_length_in_utf16_units() { return true; }

void create_folder_tree(const std::string& path) {
  if (path.empty()) throw std::runtime_error("cannot create folder \"\": empty path");
  const std::string context = "cannot create folder " + path;
  std::wstring wide = wide_path(path, context);
  // A device name is no folder: "C:\x\NUL" names the null device.
  // The component after "\\.\" or "\\?\" counts unless it is a drive or "UNC".
  size_t root = root_length(wide);
  size_t first = root;
  if (wide.size() > 4 && is_separator(wide[0]) && is_separator(wide[1]) &&
      (wide[2] == L'.' || wide[2] == L'?') && is_separator(wide[3]) &&
      !(wide.size() > 5 && wide[5] == L':') && _wcsnicmp(wide.c_str() + 4, L"UNC", 3) != 0)
    first = 4;
  // The system reads every path but a "\\?\" one, dropping the spaces and periods that end
  // its last component; it keeps them elsewhere. Refused before anything is made.
  bool read_by_system = wide.rfind(L"\\\\?\\", 0) != 0;
  for (size_t start = first; start < wide.size();) {
    size_t end = start;
    while (end < wide.size() && !is_separator(wide[end])) ++end;
    std::string name = to_utf8(wide.substr(start, end - start));
    if (is_windows_device_name(name)) throw std::runtime_error(context + ": reserved device name");
    if (is_refused_windows_folder_name(name, read_by_system && end == wide.size()))
      throw std::runtime_error(context + ": folder name ending in a space or a period");
    start = end + 1;
  }
  // Each prefix that ends a component, after the root, must be or become a folder. The
  // folders made here are removed again when a later one fails.
  std::vector<std::wstring> made;
  auto fail = [&](const std::runtime_error& failure) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
      ::RemoveDirectoryW(system_path(*folder).c_str());
    return failure;
  };
  for (size_t end = root; end <= wide.size(); ++end) {
    if (end != wide.size() && !is_separator(wide[end])) continue;
    if (end == 0 || is_separator(wide[end - 1])) continue;
    std::wstring prefix = wide.substr(0, end);
    if (::CreateDirectoryW(system_path(prefix).c_str(), nullptr)) {
      made.push_back(prefix);
      continue;
    }
    DWORD code = ::GetLastError();
    // An existing folder may also answer "access denied" (a share's root, a protected
    // folder): what counts is that it is there.
    if (is_folder(prefix)) continue;
    if (code == ERROR_ALREADY_EXISTS) throw fail(std::runtime_error(context + ": Not a directory"));
    throw fail(error(context, code));
  }
}

namespace {

// The folder at `path` as its handle names it (links and "..", short names and letter
// case resolved); nothing, with `code` set, on a failure.
std::optional<std::wstring> final_folder_name(const std::wstring& path, DWORD& code) {
  HANDLE folder = ::CreateFileW(system_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return std::nullopt;
  }
  // Room for the longest path the system takes: some systems answer a short buffer with
  // "More data available" and no size.
  std::wstring name(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(folder, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  code = ::GetLastError();
  ::CloseHandle(folder);
  if (n == 0 || n >= name.size()) {
    // A system that cannot name a long path by its handle (Wine): its full path, made
    // normal by the system ("." and ".." resolved, links not), and both sides of a
    // comparison come here alike.
    DWORD full =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(name.size()), name.data(), nullptr);
    if (full == 0 || full >= name.size()) return std::nullopt;
    name.resize(full);
    while (name.size() > 3 && is_separator(name.back())) name.pop_back();
    return name;
  }
  name.resize(n);
  // Without "\\?\" for a drive or a share, as every path of ours is written: system_path()
  // puts it back where a call needs it, and yt-dlp reads a long path as the program does
  // (long-path aware). Another form (a volume's GUID) keeps it.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
  if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() > 6 && name[5] == L':') return name.substr(4);
  return name;
}

}  // namespace

std::string create_resolved_folder(const std::string& path) {
  create_folder_tree(path);
  const std::string context = "cannot create folder " + path;
  DWORD code = 0;
  std::optional<std::wstring> name = final_folder_name(wide_path(path, context), code);
  if (!name) throw error(context, code);
  return to_utf8(*name);
}

std::optional<std::string> resolved_folder(const std::string& path) noexcept {
  try {
    std::wstring wide = to_wide(path);
    if (path.empty() || !is_folder(wide)) return std::nullopt;
    DWORD code = 0;
    std::optional<std::wstring> name = final_folder_name(wide, code);
    if (!name) return std::nullopt;
    return to_utf8(*name);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> list_folder(const std::string& folder) {
  const std::string context = "cannot list folder " + folder;
  std::wstring pattern;
  try {
    pattern = system_path(to_wide(join_path(folder.empty() ? "." : folder, "*")));
  } catch (const std::runtime_error&) {
    throw std::runtime_error(context + ": invalid UTF-8 text");
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // A drive's root has no "." entry: an empty one answers "file not found".
    if (code == ERROR_FILE_NOT_FOUND) return names;
    throw error(context, code);
  }
  do {
    if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0)
      names.push_back(to_utf8(entry.cFileName));
  } while (::FindNextFileW(find, &entry));
  DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) throw error(context, code);
  return names;
}

void remove_file(const std::string& path) {
  const std::string context = "cannot remove " + path;
  std::wstring wide = wide_path(path, context);
  if (is_folder(wide)) throw std::runtime_error(context + ": Is a directory");
  std::wstring system = system_path(wide);
  DWORD unknown = 0;
  std::optional<FileIdentity> identity = identity_of(system, unknown);
  DWORD code = retried_while_held([&] { return ::DeleteFileW(system.c_str()); });
  if (code != 0) {
    note_not_removed(path);
    throw error(context, code);
  }
  note_removed(path, identity);
}

void create_private_folder(const std::string& path) {
  const std::string context = "cannot create folder " + path;
  std::wstring wide = wide_path(path, context);
  // A new folder takes the ACL of the download folder, which is the user's; hidden, as a
  // dot name is elsewhere.
  if (::CreateDirectoryW(system_path(wide).c_str(), nullptr)) {
    ::SetFileAttributesW(system_path(wide).c_str(), FILE_ATTRIBUTE_HIDDEN);
    return;
  }
  DWORD code = ::GetLastError();
  if (code != ERROR_ALREADY_EXISTS) throw error(context, code);
  DWORD attributes = ::GetFileAttributesW(system_path(wide).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw error(context, ::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    throw std::runtime_error(context + ": it is a link");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    throw std::runtime_error(context + ": Not a directory");
}

void remove_empty_folder(const std::string& path) {
  const std::string context = "cannot remove " + path;
  std::wstring system = system_path(wide_path(path, context));
  // A folder that only what this run removed keeps from being empty waits for the programs
  // that hold those entries, as for a held file.
  DWORD unknown = 0;
  std::optional<FileIdentity> identity = identity_of(system, unknown);
  std::vector<std::string> open_elsewhere;
  DWORD code = retry_while_held(
      [&]() -> unsigned long {
        if (::RemoveDirectoryW(system.c_str())) return 0;
        DWORD failure = ::GetLastError();
        return failure != 0 ? failure : ERROR_GEN_FAILURE;
      },
      [&](unsigned long failure) {
        if (failure != ERROR_DIR_NOT_EMPTY) return is_held(failure);
        open_elsewhere = removed_but_open(path);
        return !open_elsewhere.empty();
      });
  if (code == ERROR_DIR_NOT_EMPTY) {
    if (open_elsewhere.empty()) return;
    throw std::runtime_error(context + ": " + removed_but_open_reason(open_elsewhere));
  }
  if (code != 0) throw error(context, code);
  note_removed(path, identity);
  // Held open with delete sharing, the folder stays listed in its own until that program
  // closes it (Windows no longer opens it, so only the listing shows it).
  DWORD left = retry_while_held(
      [&]() -> unsigned long {
        WIN32_FIND_DATAW entry;
        HANDLE find = ::FindFirstFileExW(system.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) return 0;
        ::FindClose(find);
        return ERROR_DIR_NOT_EMPTY;
      },
      [](unsigned long) { return true; });
  if (left != 0) throw std::runtime_error(context + ": " + removed_but_open_reason({}));
}

bool move_file_without_replacing(const std::string& from, const std::string& to) {
  const std::string context = "cannot move " + from + " to " + to;
  std::wstring source = system_path(wide_path(from, context));
  std::wstring target = system_path(wide_path(to, context));
  DWORD code = retried_while_held([&] { return ::MoveFileExW(source.c_str(), target.c_str(), 0); });
  if (code == 0) return true;
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  throw error(context, code);
}

bool same_file_content(const std::string& a, const std::string& b) noexcept {
  try {
    // Only a disk file is read: what takes the name between the look and the open (a
    // device, a folder) fails the look at the open handle.
    auto open_file = [](const std::string& path) {
      std::wstring system = system_path(to_wide(path));
      HANDLE file = INVALID_HANDLE_VALUE;
      retried_while_held([&] {
        file = ::CreateFileW(system.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return file != INVALID_HANDLE_VALUE;
      });
      BY_HANDLE_FILE_INFORMATION info;
      if (file != INVALID_HANDLE_VALUE &&
          (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
      }
      return file;
    };
    if (!is_regular_file(a) || !is_regular_file(b)) return false;
    HANDLE first = open_file(a);
    if (first == INVALID_HANDLE_VALUE) return false;
    HANDLE second = open_file(b);
    bool same = false;
    LARGE_INTEGER size_a, size_b;
    if (second != INVALID_HANDLE_VALUE && ::GetFileSizeEx(first, &size_a) &&
        ::GetFileSizeEx(second, &size_b) && size_a.QuadPart == size_b.QuadPart) {
      static char left[1 << 16], right[1 << 16];
      for (;;) {
        DWORD n = 0, m = 0;
        if (!::ReadFile(first, left, sizeof left, &n, nullptr)) break;
        // A disk file gives a whole piece unless it ends; read the other to the same length.
        while (m < n) {
          DWORD got = 0;
          if (!::ReadFile(second, right + m, n - m, &got, nullptr) || got == 0) break;
          m += got;
        }
        if (m != n || std::memcmp(left, right, n) != 0) break;
        if (n == 0) {
          same = true;
          break;
        }
      }
    }
    if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);
    ::CloseHandle(first);
    return same;
  } catch (...) {
    return false;
  }
}

std::string find_on_search_path(const std::string& name) {
  std::wstring value = environment_variable(L"PATH");
  // Unlike the system's own search, neither the current folder nor an empty entry counts:
  // a program dropped there is never picked up by accident.
  std::string list = to_utf8(value);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    std::string candidate = join_path(folder, name);
    if (is_regular_file(candidate)) return candidate;
  }
  return "";
}

std::string executable_name(const std::string& stem) { return stem + ".exe"; }

}  // namespace mirelune::platform
