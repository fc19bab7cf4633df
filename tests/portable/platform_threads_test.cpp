#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/threads.h"

namespace tavrin {
namespace {

std::atomic<bool> release{false};
std::atomic<int> finished{0};

std::uint32_t WaitForRelease(void*) {
  while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  finished.fetch_add(1);
  return 0;
}

TEST(PlatformThreads, BoundedWaitAndDetachOnClose) {
  release = false;
  finished = 0;
  auto handle = StartThread(WaitForRelease, nullptr);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->WaitFor(20)) << "still running";
  handle.reset();  // closing the handle neither stops nor waits for the thread
  release = true;
  for (int i = 0; i < 2000 && finished.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(finished.load(), 1);

  auto second = StartThread(WaitForRelease, nullptr);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->WaitFor(5000));
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace tavrin
