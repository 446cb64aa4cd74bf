// Windows side of the download lock: a named mutex in the namespace of the user's session
// ("Local\"), named from the folder and the address alone. The system releases a mutex
// whose holder ended (WAIT_ABANDONED hands it to the next waiter).
#include "platform/download_lock.h"

#include <windows.h>

#include "platform/native_files.h"
#include "platform/windows_text.h"

namespace mirelune::platform {
namespace {

// The final path of an existing folder, links and junctions resolved; "" when it cannot
// be opened.
std::wstring final_path(const std::wstring& folder) {
  HANDLE handle = ::CreateFileW(system_path(folder).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= path.size()) {
    path.resize(n);
    n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(handle);
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  // "\\?\C:\x" and "\\?\UNC\server\share" as a full path names them.
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// The folder's full path, resolved where it exists, in one letter case: Windows folder
// names ignore case.
std::string resolved(const std::string& folder) {
  try {
    std::wstring full = to_wide(absolute_path(folder));
    std::wstring wide = final_path(full);
    if (wide.empty()) wide = full;
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    if (!wide.empty()) ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return to_utf8(wide);
  } catch (const std::exception&) {
    return folder;
  }
}

}  // namespace

struct DownloadLock::Impl {
  HANDLE mutex = nullptr;
  std::string problem;
};

DownloadLock::DownloadLock(const std::string& folder, const std::string& working_folder,
                           LockWait wait)
    : impl_(std::make_unique<Impl>()) {
  const std::string name = "Local\\" + download_lock_name(resolved(folder), working_folder);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, to_wide(name).c_str());
  if (mutex == nullptr) {
    impl_->problem = "download lock not taken: " + name + ": " + error_text(::GetLastError());
    return;
  }
  DWORD waited = ::WaitForSingleObject(mutex, wait == LockWait::until_free ? INFINITE : 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    impl_->problem = "download lock not taken: " + name + ": " +
                     (waited == WAIT_TIMEOUT ? std::string("held by another download")
                                             : error_text(::GetLastError()));
    ::CloseHandle(mutex);
    return;
  }
  impl_->mutex = mutex;
}

DownloadLock::~DownloadLock() {
  if (impl_->mutex == nullptr) return;
  ::ReleaseMutex(impl_->mutex);
  ::CloseHandle(impl_->mutex);
}

bool DownloadLock::held() const { return impl_->mutex != nullptr; }

const std::string& DownloadLock::problem() const { return impl_->problem; }

DownloadLock::DownloadLock(const std::string& folder, const std::string& working_folder,
                           const std::string& base, LockWait wait)
    : DownloadLock(folder, working_folder, wait) {
  (void)base;
}

std::string download_lock_folder(const std::string& base) {
  (void)base;
  return "";
}

}  // namespace mirelune::platform
