// The download lock: one holder per folder and address, across threads and processes;
// nothing of it in the download folder.
#include "platform/download_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace mirelune::platform
