// The thread freed last takes the lead next, so connections that come one after another are served
// by two warm threads taking turns (one accepts while the other serves) rather than passed round
// every idle one; and the stop the accept procedure reports ends every thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "servers/connection_deadlines.h"
#include "servers/connection_workers.h"

namespace tavrin::testing {
namespace {

// A listener of the test's own: connections it offers are accepted one by one, in order.
struct FakeListener {
  ConnectionDeadlines* deadlines = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Socket> waiting;
  bool stopped = false;
  std::vector<std::thread::id> servedBy;
};

bool AcceptOffered(void* context, Socket& connection) {
  auto& listener = *static_cast<FakeListener*>(context);
  std::unique_lock<std::mutex> guard(listener.lock);
  listener.changed.wait(guard, [&] { return listener.stopped || !listener.waiting.empty(); });
  if (listener.stopped) return false;
  connection = listener.waiting.front();
  listener.waiting.pop_front();
  listener.deadlines->Watch(connection, "127.0.0.1");
  return true;
}

void RecordServingThread(void* context, Socket) {
  auto& listener = *static_cast<FakeListener*>(context);
  std::lock_guard<std::mutex> guard(listener.lock);
  listener.servedBy.push_back(std::this_thread::get_id());
}

std::size_t ServedCount(FakeListener& listener) {
  std::lock_guard<std::mutex> guard(listener.lock);
  return listener.servedBy.size();
}

// Waits (bounded) until count connections were served and every thread but the leader is idle.
bool WaitUntilAllIdle(ConnectionWorkers& workers, FakeListener& listener, std::size_t count, int idleCount) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ServedCount(listener) != count || workers.IdleWorkers() != idleCount) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ConnectionWorkers, ConsecutiveConnectionsGoToTheTwoThreadsFreedLast) {
  constexpr int kWorkers = 4;
  constexpr std::size_t kConnections = 3 * kWorkers;
  const ServerTimings timings;
  ConnectionDeadlines deadlines(timings);
  FakeListener listener;
  listener.deadlines = &deadlines;
  ConnectionWorkers workers(deadlines, timings, AcceptOffered, RecordServingThread, &listener);
  ASSERT_TRUE(deadlines.Start());
  ASSERT_TRUE(workers.Start(kWorkers));
  ASSERT_TRUE(WaitUntilAllIdle(workers, listener, 0, kWorkers));

  for (std::size_t i = 0; i < kConnections; ++i) {
    const Socket connection = CreateIpv4StreamSocket();
    ASSERT_NE(connection, kInvalidSocket);
    {
      std::lock_guard<std::mutex> guard(listener.lock);
      listener.waiting.push_back(connection);
    }
    listener.changed.notify_all();
    ASSERT_TRUE(WaitUntilAllIdle(workers, listener, i + 1, kWorkers));
  }
  {
    std::lock_guard<std::mutex> guard(listener.lock);
    listener.stopped = true;
  }
  listener.changed.notify_all();
  workers.WaitForStop();
  workers.Stop();
  deadlines.Stop();

  const std::set<std::thread::id> threads(listener.servedBy.begin(), listener.servedBy.end());
  EXPECT_EQ(threads.size(), 2u) << "the lead went back and forth between the two threads freed last";
  for (std::size_t i = 2; i < listener.servedBy.size(); ++i) EXPECT_EQ(listener.servedBy[i], listener.servedBy[i - 2]);
}

}  // namespace
}  // namespace tavrin::testing
