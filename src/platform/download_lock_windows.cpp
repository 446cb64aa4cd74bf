// Windows side of the download lock: a named mutex of the user's session. The system
// releases a mutex whose holder ended (WAIT_ABANDONED hands it to the next waiter).
#include "platform/download_lock.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace mirelune::platform {
namespace {

// Absolute, in one letter case: Windows folder names ignore case.
std::string resolved(const std::string& folder) {
  try {
    std::wstring wide = windows::to_wide(absolute_path(folder));
    if (!wide.empty()) ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return windows::to_utf8(wide);
  } catch (const std::exception&) {
    return folder;
  }
}

}  // namespace

struct DownloadLock::Impl {
  HANDLE mutex = nullptr;
};

DownloadLock::DownloadLock(const std::string& folder, const std::string& address)
    : impl_(std::make_unique<Impl>()) {
  std::wstring name;
  try {
    name = windows::to_wide("Local\\" + download_lock_name(resolved(folder), address));
  } catch (const std::exception&) {
    return;
  }
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return;
  DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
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

}  // namespace mirelune::platform
