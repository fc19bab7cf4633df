// Every thread without a connection accepts, so connections that come together are served at once
// by as many threads as there are places, never more; a connection beyond them waits for a place;
// the connections that wait take the freed places in the order they were accepted; and the stop
// the accept procedure reports ends every thread.
#include <gtest/gtest.h>

#include <algorithm>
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
  ConnectionWorkers* workers = nullptr;
  // Its accept returns late (see AcceptOffered): the thread that accepted it is then slow to reach
  // the queue, as a thread the system leaves unscheduled after accept returns.
  Socket slowToQueue = kInvalidSocket;
  int accepted = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Socket> waiting;
  bool stopped = false;
  bool released = false;          // every connection may go
  std::set<Socket> releasedOnes;  // these may go
  std::vector<Socket> servedOrder;
  int serving = 0;
  int mostAtOnce = 0;
  std::vector<std::thread::id> servedBy;
};

bool AcceptOffered(void* context, Socket& connection) {
  auto& listener = *static_cast<FakeListener*>(context);
  std::unique_lock<std::mutex> guard(listener.lock);
  listener.changed.wait(guard, [&] { return listener.stopped || !listener.waiting.empty(); });
  if (listener.stopped) return false;
  connection = listener.waiting.front();
  listener.waiting.pop_front();
  listener.changed.notify_all();
  listener.deadlines->Watch(connection, "127.0.0.1");
  ++listener.accepted;
  if (connection == listener.slowToQueue) {
    // Until a place is free, or another thread accepted a later connection (which it may serve
    // only if the workers let it overtake this one).
    const int acceptedBefore = listener.accepted;
    while (listener.workers->FreePlaces() == 0 && listener.accepted == acceptedBefore) {
      listener.changed.wait_for(guard, std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Serves by waiting until the test lets the connections go, counting how many are served at once.
void HoldUntilReleased(void* context, Socket connection) {
  auto& listener = *static_cast<FakeListener*>(context);
  std::unique_lock<std::mutex> guard(listener.lock);
  listener.servedBy.push_back(std::this_thread::get_id());
  listener.servedOrder.push_back(connection);
  ++listener.serving;
  listener.mostAtOnce = std::max(listener.mostAtOnce, listener.serving);
  listener.changed.notify_all();
  listener.changed.wait(guard, [&] { return listener.released || listener.releasedOnes.count(connection) != 0; });
  --listener.serving;
  listener.changed.notify_all();
}

// Waits (bounded) until the listener's state satisfies done.
template <typename Done>
bool WaitFor(FakeListener& listener, Done done) {
  std::unique_lock<std::mutex> guard(listener.lock);
  return listener.changed.wait_for(guard, std::chrono::seconds(10), [&] { return done(); });
}

// Waits (bounded) until count connections wait for a place in the workers, which tell no one.
bool WaitForQueued(ConnectionWorkers& workers, int count) {
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (workers.WaitingForPlace() != count) {
    if (std::chrono::steady_clock::now() > giveUpAt) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The stop as the server's accept reports it: every thread ends.
void StopEverything(FakeListener& listener, ConnectionWorkers& workers, ConnectionDeadlines& deadlines) {
  {
    std::lock_guard<std::mutex> guard(listener.lock);
    listener.stopped = true;
  }
  listener.changed.notify_all();
  workers.WaitForStop();
  workers.Stop();
  deadlines.Stop();
}

TEST(ConnectionWorkers, ConnectionsTogetherAreServedAtOnceUpToThePlacesAndTheRestWait) {
  constexpr int kPlaces = 4;
  ServerTimings timings;
  timings.workerWaitMilliseconds = 60000;  // the extra connection waits for a place, no giving way
  ConnectionDeadlines deadlines(timings);
  FakeListener listener;
  listener.deadlines = &deadlines;
  ConnectionWorkers workers(deadlines, timings, AcceptOffered, HoldUntilReleased, &listener);
  ASSERT_TRUE(deadlines.Start());
  ASSERT_TRUE(workers.Start(kPlaces));

  {
    std::lock_guard<std::mutex> guard(listener.lock);
    for (int i = 0; i < kPlaces + 1; ++i) listener.waiting.push_back(CreateIpv4StreamSocket());
  }
  listener.changed.notify_all();
  ASSERT_TRUE(WaitFor(listener, [&] { return listener.serving == kPlaces && listener.waiting.empty(); }))
      << "every place is taken and the extra connection was accepted";
  EXPECT_EQ(workers.FreePlaces(), 0);
  ASSERT_TRUE(WaitForQueued(workers, 1)) << "the fifth waits for a place";
  {
    std::lock_guard<std::mutex> guard(listener.lock);
    EXPECT_EQ(listener.servedBy.size(), static_cast<std::size_t>(kPlaces)) << "the fifth waits for a place";
    listener.released = true;
  }
  listener.changed.notify_all();
  ASSERT_TRUE(WaitFor(listener, [&] { return listener.servedBy.size() == kPlaces + 1u && listener.serving == 0; }));

  StopEverything(listener, workers, deadlines);
  EXPECT_EQ(listener.mostAtOnce, kPlaces);
  const std::set<std::thread::id> threads(listener.servedBy.begin(), listener.servedBy.end());
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kPlaces) + 1) << "the four served while the fifth accepted";
}

// A connection that waits for a place gets the first one freed, not the next connection the
// freeing thread accepts: under a flood, the owner's connection would otherwise wait for ever. It
// does so also while the thread that accepted it has not reached the queue yet.
TEST(ConnectionWorkers, AWaitingConnectionTakesTheFreedPlaceBeforeALaterOne) {
  for (const bool slowToQueue : {false, true}) {
    SCOPED_TRACE(slowToQueue ? "the accepting thread is slow to reach the queue" : "queued at once");
    ServerTimings timings;
    timings.workerWaitMilliseconds = 60000;  // no giving way during the test
    ConnectionDeadlines deadlines(timings);
    FakeListener listener;
    listener.deadlines = &deadlines;
    ConnectionWorkers workers(deadlines, timings, AcceptOffered, HoldUntilReleased, &listener);
    listener.workers = &workers;
    ASSERT_TRUE(deadlines.Start());
    ASSERT_TRUE(workers.Start(2));
    Socket offered[4];
    for (Socket& s : offered) s = CreateIpv4StreamSocket();
    const auto offer = [&](Socket s) {
      {
        std::lock_guard<std::mutex> guard(listener.lock);
        listener.waiting.push_back(s);
      }
      listener.changed.notify_all();
    };
    if (slowToQueue) listener.slowToQueue = offered[2];
    offer(offered[0]);
    offer(offered[1]);
    ASSERT_TRUE(WaitFor(listener, [&] { return listener.serving == 2; }));
    offer(offered[2]);  // accepted by the third thread, which waits for a place
    ASSERT_TRUE(WaitFor(listener, [&] { return listener.waiting.empty(); }));
    if (!slowToQueue) {
      ASSERT_TRUE(WaitForQueued(workers, 1));
    }
    offer(offered[3]);  // waits in the listener until a thread accepts again
    {
      std::lock_guard<std::mutex> guard(listener.lock);
      listener.releasedOnes.insert(offered[0]);
    }
    listener.changed.notify_all();
    ASSERT_TRUE(WaitFor(listener, [&] { return listener.servedOrder.size() == 3 && listener.waiting.empty(); }));
    ASSERT_TRUE(WaitForQueued(workers, 1)) << "the fourth waits";
    {
      std::lock_guard<std::mutex> guard(listener.lock);
      ASSERT_EQ(listener.servedOrder.size(), 3u) << "the fourth waits";
      EXPECT_EQ(listener.servedOrder[2], offered[2]) << "the waiting connection got the freed place";
      listener.released = true;
    }
    listener.changed.notify_all();
    ASSERT_TRUE(WaitFor(listener, [&] { return listener.servedOrder.size() == 4 && listener.serving == 0; }));
    StopEverything(listener, workers, deadlines);
  }
}

}  // namespace
}  // namespace tavrin::testing
