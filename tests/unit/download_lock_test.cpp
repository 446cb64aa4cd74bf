// The download lock: one holder per folder and working folder, across threads and
// processes; one taken without waiting is not held while another holder has it; nothing of
// it in the download folder.
#include "platform/download_lock.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "support/downloader_fixture.h"

namespace mirelune::platform {
namespace {

TEST(DownloadLockNameTest, KeyedByFolderAndAddress) {
  std::string name = download_lock_name("/home/u/Downloads", "https://a/1");
  EXPECT_EQ(name, download_lock_name("/home/u/Downloads", "https://a/1"));
  EXPECT_EQ(34u, name.size());
  EXPECT_EQ(0u, name.rfind("mirelune-download-", 0));
  EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789abcdef", 18));
  for (const auto& [folder, address] : {std::pair{"/home/u/Downloads", "https://a/2"},
                                        {"/home/u/Videos", "https://a/1"},
                                        {"/home/u/Downloadshttps://a/1", ""},
                                        {"", "/home/u/Downloadshttps://a/1"}})
    EXPECT_NE(name, download_lock_name(folder, address)) << folder << " " << address;
}

TEST(DownloadLockTest, SecondHolderOfTheSameKeyWaitsForTheFirst) {
  testing_support::TempFolder folder;
  auto first = std::make_unique<DownloadLock>(folder.path(), "URL");
  ASSERT_TRUE(first->held());
  {
    // Another address, or another folder, does not wait.
    DownloadLock other_address(folder.path(), "URL2");
    DownloadLock other_folder(folder.path_of("sub"), "URL");
    EXPECT_TRUE(other_address.held());
    EXPECT_TRUE(other_folder.held());
  }

  std::atomic<bool> second_held{false};
  std::thread waiter([&] {
    DownloadLock second(folder.path(), "URL");
    second_held = second.held();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(second_held);
  first.reset();
  waiter.join();
  EXPECT_TRUE(second_held);
  // The lock is kept elsewhere.
  EXPECT_TRUE(folder.names().empty());
}

// The removal of forsaken working folders asks without waiting: a held working folder is
// told at once, and one that nobody holds is had (and held against a waiting run).
TEST(DownloadLockTest, ALockTakenWithoutWaitingIsNotHeldWhileAnotherHolderHasIt) {
  testing_support::TempFolder folder;
  RealFileSystem files;
  auto first = std::make_unique<DownloadLock>(folder.path(), ".mrl-0123456789ab");
  ASSERT_TRUE(first->held());
  // From another thread, as a Windows mutex is its holder thread's.
  auto try_from_another_thread = [&](const std::string& name) {
    bool held = false, through_files = false;
    std::string problem;
    std::thread([&] {
      {
        DownloadLock tried(folder.path(), name, LockWait::not_at_all);
        held = tried.held();
        problem = tried.problem();
      }
      through_files = files.try_download_lock(folder.path(), name) != nullptr;
    }).join();
    return std::tuple{held, problem, through_files};
  };
  auto [held, problem, through_files] = try_from_another_thread(".mrl-0123456789ab");
  EXPECT_FALSE(held);
  EXPECT_FALSE(through_files);
  EXPECT_TRUE(problem.starts_with("download lock not taken: ")) << problem;
  EXPECT_TRUE(problem.ends_with(": held by another download")) << problem;
  EXPECT_EQ(std::tuple(true, std::string(), true), try_from_another_thread(".mrl-0123456789ac"));
  first.reset();
  EXPECT_EQ(std::tuple(true, std::string(), true), try_from_another_thread(".mrl-0123456789ab"));
  EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace mirelune::platform
