// A lock that keeps two runs of the program from downloading the same address into the
// same folder at once. Its place depends on the user alone, never on the environment, so
// that runs started from the desktop, a shell or a service see the same lock: on POSIX a
// file in the user's own folder "/tmp/mirelune-UID", on Windows a named mutex of the
// user's session. It ends with its holder, so that a killed run leaves no stale lock.
#pragma once

#include <memory>
#include <string>

namespace mirelune::platform {

/// The name of the lock of `address` in the folder `resolved_folder` (absolute, resolved
/// by the platform side): "mirelune-download-" and 16 hexadecimal digits.
std::string download_lock_name(const std::string& resolved_folder, const std::string& address);

/// Held from construction to destruction. The constructor waits while another holder (in
/// any process) holds the lock of the same folder and address; the folder is taken with
/// its links and "." / ".." resolved. Where the lock cannot be had safely (its folder is
/// another user's, open to others, a link, or cannot be made), it goes on without one and
/// problem() says why: the lock protects, it never fails a download. Never throws an
/// ordinary failure.
class DownloadLock {
 public:
  DownloadLock(const std::string& folder, const std::string& address);
  /// The lock kept under `base` instead of the platform's own place, for tests: on POSIX in
  /// the user's folder under `base` instead of "/tmp"; on Windows, where the lock is a
  /// named mutex of the session and no file, `base` is not used.
  DownloadLock(const std::string& folder, const std::string& address, const std::string& base);
  ~DownloadLock();
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;

  /// Whether the lock is held.
  bool held() const;

  /// Why the lock is not held, as one line ("" while it is held).
  const std::string& problem() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The folder that holds the current user's locks under `base`: "BASE/mirelune-UID" on
/// POSIX; "" on Windows, whose locks are no files.
std::string download_lock_folder(const std::string& base);

}  // namespace mirelune::platform
