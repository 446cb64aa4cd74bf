// The lock of one working folder: it keeps two runs of the program from using the same
// working folder (one address in one download folder) at once, and the removal of forsaken
// working folders from taking one that a run holds. Its place depends on the user alone,
// never on the environment, so that runs started from the desktop, a shell or a service see
// the same lock: on POSIX a file in the user's own folder "/tmp/mirelune-UID", on Windows a
// named mutex of the user's session. It ends with its holder, so that a killed run leaves no
// stale lock.
#pragma once

#include <memory>
#include <string>

namespace mirelune::platform {

/// The name of the lock of the working folder named `working_folder` (working_folder_name)
/// in the download folder `resolved_folder` (absolute, resolved by the platform side):
/// "mirelune-download-" and 16 hexadecimal digits.
std::string download_lock_name(const std::string& resolved_folder,
                               const std::string& working_folder);

/// Whether taking the lock waits for its holder.
enum class LockWait {
  until_free,  ///< while another holder has it
  not_at_all   ///< not held when another holder has it
};

/// Held from construction to destruction. The lock of the working folder `name` in the
/// download folder `folder`, taken with its links and "." / ".." resolved; the constructor
/// waits while another holder (in any process) holds it, unless told not to wait. Where the
/// lock cannot be had safely (its folder is another user's, open to others, a link, or cannot
/// be made), it is not held and problem() says why: the lock protects, it never fails a
/// download. Never throws an ordinary failure.
class DownloadLock {
 public:
  DownloadLock(const std::string& folder, const std::string& name,
               LockWait wait = LockWait::until_free);
  /// The lock kept under `base` instead of the platform's own place, for tests: on POSIX in
  /// the user's folder under `base` instead of "/tmp"; on Windows, where the lock is a
  /// named mutex of the session and no file, `base` is not used.
  DownloadLock(const std::string& folder, const std::string& name, const std::string& base,
               LockWait wait = LockWait::until_free);
  ~DownloadLock();
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;

  /// Whether the lock is held.
  bool held() const;

  /// Why the lock is not held, as one line ("" while it is held): "download lock not taken:
  /// PLACE: REASON", the reason "held by another download" when it was not waited for.
  const std::string& problem() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The folder that holds the current user's locks under `base`: "BASE/mirelune-UID" on
/// POSIX; "" on Windows, whose locks are no files.
std::string download_lock_folder(const std::string& base);

}  // namespace mirelune::platform
