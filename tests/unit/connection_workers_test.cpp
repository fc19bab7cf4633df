// The worker freed last takes the next connection, so connections that come one after another are
// served by one warm worker rather than passed round every idle one.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "servers/connection_deadlines.h"
#include "servers/connection_workers.h"

namespace tavrin::testing {
namespace {

struct ServedBy {
  std::mutex lock;
  std::vector<std::thread::id> threads;
};

void RecordServingThread(void* context, Socket) {
  auto& servedBy = *static_cast<ServedBy*>(context);
  std::lock_guard<std::mutex> guard(servedBy.lock);
  servedBy.threads.push_back(std::this_thread::get_id());
}

std::size_t ServedCount(ServedBy& servedBy) {
  std::lock_guard<std::mutex> guard(servedBy.lock);
  return servedBy.threads.size();
}

// Waits (bounded) until count connections were served and every worker is idle again.
bool WaitUntilAllIdle(ConnectionWorkers& workers, ServedBy& servedBy, std::size_t count, int workerCount) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ServedCount(servedBy) != count || workers.IdleWorkers() != workerCount) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ConnectionWorkers, ConsecutiveConnectionsGoToTheWorkerFreedLast) {
  constexpr int kWorkers = 4;
  constexpr std::size_t kConnections = 3 * kWorkers;
  const ServerTimings timings;
  ConnectionDeadlines deadlines(timings);
  ServedBy servedBy;
  ConnectionWorkers workers(deadlines, timings, RecordServingThread, &servedBy);
  ASSERT_TRUE(deadlines.Start());
  ASSERT_TRUE(workers.Start(kWorkers));
  ASSERT_TRUE(WaitUntilAllIdle(workers, servedBy, 0, kWorkers));

  for (std::size_t i = 0; i < kConnections; ++i) {
    const Socket connection = CreateIpv4StreamSocket();
    ASSERT_NE(connection, kInvalidSocket);
    deadlines.Watch(connection, "127.0.0.1");
    ASSERT_TRUE(workers.Hand(connection));
    ASSERT_TRUE(WaitUntilAllIdle(workers, servedBy, i + 1, kWorkers));
  }
  workers.Stop();
  deadlines.Stop();

  const std::vector<std::thread::id> expected(kConnections, servedBy.threads.front());
  EXPECT_EQ(servedBy.threads, expected) << "every connection after the first went to the worker that served it";
}

}  // namespace
}  // namespace tavrin::testing
