// The servers of one provider are its own: another provider's stop leaves them running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/module_lock.h"
#include "platform/posix/standin/standin.h"
#include "servers/retry_back_off.h"
#include "servers/server_group.h"
#include "servers/server_run.h"

namespace tavrin::testing {
namespace {

// A server that loops on its group's running flag, as the real ones do, without a socket.
std::atomic<int> serversLooping{0};
std::uint32_t LoopingServer(void* parameter) {
  auto* run = static_cast<ServerRun*>(parameter);
  serversLooping.fetch_add(1);
  while (run->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  ServerGroup first(nullptr, nullptr, looping, ServerTimings{}, ModuleSettings{});
  ServerGroup second(nullptr, nullptr, looping, ServerTimings{}, ModuleSettings{});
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

// The servers an administrator switched off never start; the TCP server always does.
std::atomic<int> tcpStarts{0};
std::atomic<int> udpStarts{0};
std::atomic<int> bluetoothStarts{0};
std::uint32_t CountTcp(void*) { return static_cast<std::uint32_t>(tcpStarts.fetch_add(1)); }
std::uint32_t CountUdp(void*) { return static_cast<std::uint32_t>(udpStarts.fetch_add(1)); }
std::uint32_t CountBluetooth(void*) { return static_cast<std::uint32_t>(bluetoothStarts.fetch_add(1)); }

TEST(ServerGroup, DiscoveryAndBluetoothSettingsDecideWhichServersStart) {
  struct Case {
    bool discovery;
    bool bluetooth;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::string("discovery ") + (c.discovery ? "on" : "off") + ", bluetooth " +
                 (c.bluetooth ? "on" : "off"));
    tcpStarts = udpStarts = bluetoothStarts = 0;
    ModuleSettings settings;
    settings.discovery = c.discovery;
    settings.bluetooth = c.bluetooth;
    ServerGroup group(nullptr, nullptr, ServerProcedures{CountTcp, CountUdp, CountBluetooth}, ServerTimings{},
                      settings);
    group.Start();
    group.Stop();
    group.WaitForThreads();
    EXPECT_EQ(tcpStarts.load(), 1);
    EXPECT_EQ(udpStarts.load(), c.discovery ? 1 : 0);
    EXPECT_EQ(bluetoothStarts.load(), c.bluetooth ? 1 : 0);
    EXPECT_EQ(group.Settings().discovery, c.discovery) << "the threads read the group's settings";
  }
}

// A server whose thread ended on its own (a set-up step failed) is started again by the next
// start, as one that never started is; one still running is not started twice.
std::atomic<int> endedEarlyStarts{0};
std::uint32_t EndsAtOnce(void*) { return static_cast<std::uint32_t>(endedEarlyStarts.fetch_add(1)); }

TEST(ServerGroup, StartRestartsAServerThatEndedOnItsOwn) {
  endedEarlyStarts = 0;
  ServerGroup group(nullptr, nullptr, ServerProcedures{EndsAtOnce, LoopingServer, nullptr}, ServerTimings{},
                    ModuleSettings{});
  group.Start();
  ASSERT_TRUE(WaitForLoopingServers(1));
  // A thread's end is not announced: start again until the ended one is seen ended.
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (endedEarlyStarts.load() < 2 && std::chrono::steady_clock::now() < giveUpAt) {
    group.Start();
    std::this_thread::yield();
  }
  EXPECT_GE(endedEarlyStarts.load(), 2);
  EXPECT_EQ(serversLooping.load(), 1) << "the running server was not started twice";
  group.Stop();
  EXPECT_TRUE(WaitForLoopingServers(0));
}

// A server between two attempts pauses until the stop, not for its whole pause.
std::atomic<int> pausesEnded{0};
std::atomic<bool> pauseSawRunning{true};
std::uint32_t PausesAnHour(void* parameter) {
  auto* run = static_cast<ServerRun*>(parameter);
  serversLooping.fetch_add(1);
  pauseSawRunning = run->PauseWhileRunning(std::chrono::hours(1));
  pausesEnded.fetch_add(1);
  serversLooping.fetch_sub(1);
  return 0;
}

TEST(ServerGroup, StopEndsAPauseBetweenAttempts) {
  pausesEnded = 0;
  ServerGroup group(nullptr, nullptr, ServerProcedures{PausesAnHour, nullptr, nullptr}, ServerTimings{},
                    ModuleSettings{});
  group.Start();
  ASSERT_TRUE(WaitForLoopingServers(1));
  group.Stop();
  group.WaitForThreads();
  EXPECT_EQ(pausesEnded.load(), 1) << "the thread ended, its hour's pause cut short";
  EXPECT_FALSE(pauseSawRunning.load()) << "the pause tells its server the servers stopped";
}

// A server still busy when its group stops (a worker inside a call that does not return yet): the
// stop does not wait for it, the group may go, and the thread keeps its own run, which stays
// stopped, while a later start's run is another. The module counts the thread until it has ended.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
};
Gate gate;
std::atomic<bool> heldRunSawStop{false};
std::uint32_t BusyUntilTheGateOpens(void* parameter) {
  auto* run = static_cast<ServerRun*>(parameter);
  std::unique_lock<std::mutex> guard(gate.lock);
  ++gate.inside;
  gate.changed.notify_all();
  gate.changed.wait(guard, [] { return gate.open; });
  // Everything the thread reads of its run after its group is gone.
  heldRunSawStop = !run->Running() && !run->PauseWhileRunning(std::chrono::hours(1));
  run->Sockets().tcpListen.Close();
  return 0;
}

TEST(ServerGroup, StopReturnsWhileAServerIsBusyAndItsRunOutlivesTheGroup) {
  const std::int32_t threadsBefore = RunningModuleThreads();
  auto group = std::make_unique<ServerGroup>(
      nullptr, nullptr, ServerProcedures{BusyUntilTheGateOpens, nullptr, nullptr}, ServerTimings{}, ModuleSettings{});
  group->Start();
  {
    std::unique_lock<std::mutex> guard(gate.lock);
    gate.changed.wait(guard, [] { return gate.inside == 1; });
  }
  group->Stop();
  EXPECT_EQ(RunningModuleThreads(), threadsBefore + 1) << "the stop returned with the server still inside";

  // The next start, while the first run's thread is still busy, runs on a run of its own.
  group->Start();
  {
    std::unique_lock<std::mutex> guard(gate.lock);
    gate.changed.wait(guard, [] { return gate.inside == 2; });
  }
  EXPECT_TRUE(group->Running());
  group.reset();  // stops the second run too, without waiting

  {
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.open = true;
  }
  gate.changed.notify_all();
  // The threads end by themselves; the module counts them until they have.
  while (RunningModuleThreads() > threadsBefore) std::this_thread::yield();
  EXPECT_TRUE(heldRunSawStop.load()) << "each thread read its own run, stopped, after the group was gone";
}

TEST(RetryBackOff, DoublesFromAQuarterSecondToFiveSecondsAndStartsOverAfterASuccess) {
  RetryBackOff backOff;
  std::vector<long long> pauses;
  for (int i = 0; i < 7; ++i) pauses.push_back(backOff.Next().count());
  EXPECT_EQ(pauses, (std::vector<long long>{250, 500, 1000, 2000, 4000, 5000, 5000}));
  EXPECT_EQ(backOff.Failures(), 7u);
  backOff.Reset();
  EXPECT_EQ(backOff.Failures(), 0u);
  EXPECT_EQ(backOff.Next().count(), 250);
}

// A LogonUI of another session (a switched-away user, remote desktop) serves nothing, whatever the
// settings; the same group starts its servers once its process is the console's.
TEST(ServerGroup, OnlyTheConsoleSessionStartsServers) {
  struct ConsoleSessionRestored {
    ~ConsoleSessionRestored() { standin::SetConsoleSessionSetting(true); }
  } restored;
  tcpStarts = udpStarts = bluetoothStarts = 0;
  ServerGroup group(nullptr, nullptr, ServerProcedures{CountTcp, CountUdp, CountBluetooth}, ServerTimings{},
                    ModuleSettings{});
  standin::SetConsoleSessionSetting(false);
  group.Start();
  group.Start();
  EXPECT_FALSE(group.AnyThreadStarted());
  group.Stop();
  EXPECT_EQ(tcpStarts.load() + udpStarts.load() + bluetoothStarts.load(), 0);

  standin::SetConsoleSessionSetting(true);
  group.Start();
  EXPECT_TRUE(group.AnyThreadStarted());
  group.Stop();
  group.WaitForThreads();
  EXPECT_EQ(tcpStarts.load(), 1);
  EXPECT_EQ(udpStarts.load(), 1);
  EXPECT_EQ(bluetoothStarts.load(), 1);
}

}  // namespace
}  // namespace tavrin::testing
