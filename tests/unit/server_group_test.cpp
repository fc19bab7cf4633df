// The servers of one provider are its own: another provider's stop leaves them running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "servers/server_group.h"

namespace tavrin::testing {
namespace {

// A server that loops on its group's running flag, as the real ones do, without a socket.
std::atomic<int> serversLooping{0};
std::uint32_t LoopingServer(void* parameter) {
  auto* group = static_cast<ServerGroup*>(parameter);
  serversLooping.fetch_add(1);
  while (group->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  serversLooping.fetch_sub(1);
  return 0;
}

bool WaitForLoopingServers(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (serversLooping.load() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ServerGroup, StoppingOneGroupLeavesAnotherRunning) {
  const ServerProcedures looping{LoopingServer, nullptr, nullptr};
  ServerGroup first(nullptr, nullptr, looping, ServerTimings{});
  ServerGroup second(nullptr, nullptr, looping, ServerTimings{});
  first.Start();
  second.Start();
  ASSERT_TRUE(WaitForLoopingServers(2));

  second.Stop();
  EXPECT_TRUE(first.Running());
  EXPECT_FALSE(second.Running());
  EXPECT_TRUE(WaitForLoopingServers(1)) << "only the stopped group's server ended";
  EXPECT_TRUE(first.AnyThreadStarted());

  first.Stop();
  EXPECT_TRUE(WaitForLoopingServers(0));
}

}  // namespace
}  // namespace tavrin::testing
