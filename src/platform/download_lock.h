// A lock that keeps two runs of the program from downloading the same address into the
// same folder at once. It lives outside the download folder (the user's runtime folder or
// the temporary folder on POSIX, a named mutex on Windows) and ends with its holder, so
// that a killed run leaves no stale lock.
#pragma once

#include <memory>
#include <string>

namespace mirelune::platform {

/// The name of the lock of `address` in the folder `resolved_folder` (absolute, resolved
/// by the platform side): "mirelune-download-" and 16 hexadecimal digits.
std::string download_lock_name(const std::string& resolved_folder, const std::string& address);

/// Held from construction to destruction. The constructor waits while another holder (in
/// any process) holds the lock of the same folder and address. Where no lock can be made
/// (no writable folder for it, say), it goes on without one: the lock protects, it never
/// fails a download. Never throws an ordinary failure.
class DownloadLock {
 public:
  DownloadLock(const std::string& folder, const std::string& address);
  ~DownloadLock();
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;

  /// Whether the lock is held (false only when it could not be made).
  bool held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirelune::platform
