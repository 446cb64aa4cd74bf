// Private temporary folders for tests, removed with everything in them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/native_files.h"
#include "platform/windows_text.h"
#endif

namespace mirelune::testing_support {

/// A new empty folder under the system's temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // create_directory returns false when the name is already taken, so a clash draws two new
    // numbers and tries again. Other failures, such as a missing temporary folder, throw and so
    // end the loop.
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("mirelune-test-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    // The overload that takes an error code reports a failed removal without throwing. An
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would name the same folder, and whichever object died first would remove it under the
  // other.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path() const { return path_.string(); }
  std::string path_of(const std::string& name) const { return (path_ / name).string(); }

  void make_file(const std::string& name, const std::string& content = "x") const {
    // The stream makes the file but no parent folder, so "a/b" needs "a" made first. An existing
    // file is overwritten.
    std::ofstream(path_ / name, std::ios::binary) << content;
  }
  void make_folder(const std::string& name) const {
    std::filesystem::create_directory(path_ / name);
  }

  /// The entry names, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      result.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no set order; sorting lets a test compare the whole
    // list.
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  std::filesystem::path path_;
};

#ifdef _WIN32
/// A new empty folder under the system's temporary folder, its name holding non-ASCII
/// letters, removed with everything in it at the end of the scope.
class NonAsciiTempFolder {
 public:
  NonAsciiTempFolder() {
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    // Shared by the objects of one process to keep their names apart; the process id does the same
    // between test programs running at once.
    static int counter = 0;
    path_ = platform::join_path(platform::to_utf8(std::wstring(base, n)),
                                "mirelune-tëst-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                    std::to_string(++counter));
    platform::create_folder_tree(path_);
  }
  ~NonAsciiTempFolder() { remove_tree(platform::to_wide(path_)); }
  NonAsciiTempFolder(const NonAsciiTempFolder&) = delete;
  NonAsciiTempFolder& operator=(const NonAsciiTempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return platform::join_path(path_, name); }

 private:
  // Works depth first, because RemoveDirectoryW takes only an empty folder.
  static void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        // Following ".." would climb out into the parent folder. The continue still reaches
        // FindNextFileW in the loop's condition, so the walk moves on.
        if (name == L"." || name == L"..") continue;
        std::wstring child = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove_tree(child);
        else
          ::DeleteFileW(child.c_str());
      } while (::FindNextFileW(find, &entry));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
  }
  std::string path_;
};
#endif

}  // namespace mirelune::testing_support
