// The download lock on POSIX: its place is the user's own folder under /tmp whatever the
// environment says, it is keyed by the folder's real path, and a place that someone else
// could have prepared is not used.
#include "platform/download_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace mirelune::platform {
namespace {

using testing_support::TempFolder;

// Resolves links and dot parts, so a test can work out the lock file's name from the same path the
// lock is keyed by. Gives an empty string if the path cannot be resolved, for instance because it
// does not exist.
std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// Sets an environment variable for the scope.
class Variable {
 public:
  Variable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, since that call may overwrite or free the text
    // getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An unset variable is removed again rather than left empty; the optional keeps the two cases
  // apart.
  ~Variable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DownloadLockPosixTest, ThePlaceIsTheUsersFolderUnderTmpWhateverTheEnvironment) {
  TempFolder folder, tmpdir, runtime;
  Variable tmp("TMPDIR", tmpdir.path());
  Variable xdg("XDG_RUNTIME_DIR", runtime.path());
  // For effective user id 1000 this is "/tmp/mirelune-1000".
  const std::string place = "/tmp/mirelune-" + std::to_string(::geteuid());
  const std::string file =
      place + "/" + download_lock_name(real_path(folder.path()), "URL") + ".lock";
  {
    DownloadLock lock(folder.path(), "URL");
    ASSERT_TRUE(lock.held());
    struct stat st;
    // lstat does not follow a link, so a symbolic link to a folder would fail the check for a
    // folder below.
    ASSERT_EQ(0, ::lstat(place.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the set-id and sticky bits too, so nothing but exactly 0700 passes.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(tmpdir.names().empty());
    EXPECT_TRUE(runtime.names().empty());
  }
  // The lock's destructor ran at the end of the block and has to take the lock file with it.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(DownloadLockPosixTest, NamesOfOneFolderShareItsLock) {
  TempFolder root;
  root.make_folder("real");
  std::filesystem::create_directory_symlink(root.path_of("real"), root.path_of("link"));
  // "new" does not exist yet, so the key has to come from resolving the part of the path that
  // does.
  auto first = std::make_unique<DownloadLock>(root.path_of("real/new"), "URL");
  ASSERT_TRUE(first->held());
  // The folder itself is made later, by the download.
  const std::vector<std::string> aliases = {root.path_of("link/new"), root.path_of("link/./new"),
                                            root.path_of("real/../link/new/"),
                                            root.path_of("real/./new")};
  std::atomic<int> held{0};
  std::vector<std::thread> waiters;
  for (const std::string& alias : aliases) {
    waiters.emplace_back([&held, alias] {
      DownloadLock second(alias, "URL");
      if (second.held()) ++held;
    });
  }
  // Gives the waiters time to reach the lock. An alias with a key of its own would get its lock at
  // once and raise the count above 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0, held);
  first.reset();
  for (std::thread& waiter : waiters) waiter.join();
  // Each waiter releases the lock as its thread ends, so all four get it in turn.
  EXPECT_EQ(static_cast<int>(aliases.size()), held);
}

// Each case gets a fresh base folder and plants something where the lock's folder would go. The
// lock must then be refused, with a problem that names the place and the reason.
TEST(DownloadLockPosixTest, APlaceOthersCouldHavePreparedIsNotUsed) {
  TempFolder folder;
  const std::string name = download_lock_name(real_path(folder.path()), "URL") + ".lock";
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    const char* reason;
    // "name" is the lock file's name; "other" is a folder outside the place, where planted links
    // lead.
    void (*plant)(const std::string& place, const std::string& name, const TempFolder& other);
  };
  const Case cases[] = {
      {"a symbolic link to a folder", "symbolic link",
       [](const std::string& place, const std::string&, const TempFolder& other) {
         ::chmod(other.path().c_str(), 0700);
         std::filesystem::create_directory_symlink(other.path(), place);
       }},
      {"a file", "not a folder",
       [](const std::string& place, const std::string&, const TempFolder&) {
         std::ofstream(place) << "x";
       }},
      {"a folder open to others", "mode 0755",
       [](const std::string& place, const std::string&, const TempFolder&) {
         ::mkdir(place.c_str(), 0700);
         ::chmod(place.c_str(), 0755);
       }},
      {"a folder open to the group", "mode 0710",
       [](const std::string& place, const std::string&, const TempFolder&) {
         ::mkdir(place.c_str(), 0700);
         ::chmod(place.c_str(), 0710);
       }},
      {"another user's folder", "another user",
       [](const std::string& place, const std::string&, const TempFolder&) {
         ::mkdir(place.c_str(), 0700);
         if (::chown(place.c_str(), 4242, 4242) != 0) std::filesystem::remove(place);
       }},
      {"a symbolic link as the lock file", "",
       [](const std::string& place, const std::string& lock, const TempFolder& other) {
         ::mkdir(place.c_str(), 0700);
         // The target does not exist, so a lock file created through this link would appear in
         // "other", which is checked to be empty.
         std::filesystem::create_symlink(other.path_of("target"), place + "/" + lock);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.reason) == "another user" && !root) continue;  // needs chown
    TempFolder base, other;
    const std::string place = download_lock_folder(base.path());
    c.plant(place, name, other);
    // A refusal must come at once, not after a wait like the one for a lock held by someone else.
    auto start = std::chrono::steady_clock::now();
    DownloadLock lock(folder.path(), "URL", base.path());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(lock.held());
    EXPECT_NE(std::string::npos, lock.problem().find(place)) << lock.problem();
    // An empty reason is found in any text, so the lock file case asks only for the place.
    EXPECT_NE(std::string::npos, lock.problem().find(c.reason)) << lock.problem();
    EXPECT_EQ(std::string::npos, lock.problem().find('\n'));
    // Nothing made through the plant.
    EXPECT_TRUE(other.names().empty());
  }

  // Where nothing was prepared, the folder is made for the user alone and used.
  TempFolder base;
  const std::string place = download_lock_folder(base.path());
  EXPECT_EQ(base.path_of("mirelune-" + std::to_string(::geteuid())), place);
  {
    DownloadLock lock(folder.path(), "URL", base.path());
    EXPECT_TRUE(lock.held());
    EXPECT_EQ("", lock.problem());
    struct stat st;
    ASSERT_EQ(0, ::lstat(place.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_TRUE(std::filesystem::exists(place + "/" + name));
  }
  EXPECT_FALSE(std::filesystem::exists(place + "/" + name));
}

}  // namespace
}  // namespace mirelune::platform
