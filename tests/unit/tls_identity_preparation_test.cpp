// The PC's identity made off the caller's thread: one generation at a time, waited for by whoever
// needs it (or cut short by their stop), told to whoever follows it, and tried again after a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/module_lock.h"
#include "certificates/tls_identity_preparation.h"
#include "support/held_generation.h"

namespace tavrin::testing {
namespace {

// Waits (bounded) until every thread of the module's own has ended.
bool ModuleThreadsEnded() {
  for (int i = 0; i < 20000 && RunningModuleThreads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return RunningModuleThreads() == 0;
}

class IdentityPreparation : public ::testing::Test {
 protected:
  void TearDown() override {
    held.Let(false);
    EXPECT_TRUE(ModuleThreadsEnded());
  }
  HeldGeneration held;
  std::shared_ptr<TlsIdentityPreparation> preparation = held.Preparation();
};

TEST_F(IdentityPreparation, OneGenerationServesEveryAskWhileItRunsAndNoneOnceTheIdentityIsThere) {
  ASSERT_TRUE(preparation->Prepare()) << "returns while the generation runs";
  ASSERT_TRUE(held.WaitUntilStarted());
  EXPECT_EQ(RunningModuleThreads(), 1) << "on a module thread";
  EXPECT_TRUE(preparation->Prepare()) << "a second provider's ask";
  EXPECT_EQ(preparation->Generations(), 1u);

  held.Let(true);
  EXPECT_TRUE(preparation->AwaitSettled([] { return false; }));
  EXPECT_FALSE(preparation->Generating());
  EXPECT_FALSE(preparation->Prepare()) << "the identity is there";
  EXPECT_EQ(held.Started(), 1);
}

TEST_F(IdentityPreparation, AFailedGenerationIsTriedAgainAtTheNextAsk) {
  ASSERT_TRUE(preparation->Prepare());
  held.Let(false);
  ASSERT_TRUE(preparation->AwaitSettled([] { return false; }));
  ASSERT_TRUE(preparation->Prepare());
  ASSERT_TRUE(held.WaitUntilStarted(2));
  held.Let(true);
  ASSERT_TRUE(preparation->AwaitSettled([] { return false; }));
  EXPECT_EQ(preparation->Generations(), 2u);
  EXPECT_TRUE(held.Made());
}

TEST_F(IdentityPreparation, AWaitEndsWithTheGenerationOrWithTheWaitersStopWhicheverComesFirst) {
  EXPECT_TRUE(preparation->AwaitSettled([] { return true; })) << "nothing to wait for: even a stopped waiter goes on";
  ASSERT_TRUE(preparation->Prepare());
  std::atomic<bool> stopped{false};
  std::atomic<int> stoppedWaiter{-1};
  std::atomic<int> patientWaiter{-1};
  std::thread first([&] { stoppedWaiter = preparation->AwaitSettled([&] { return stopped.load(); }) ? 1 : 0; });
  std::thread second([&] { patientWaiter = preparation->AwaitSettled([] { return false; }) ? 1 : 0; });
  stopped = true;
  preparation->WakeWaiters();
  first.join();
  EXPECT_EQ(stoppedWaiter.load(), 0) << "the stop ends its wait while the generation still runs";
  EXPECT_TRUE(preparation->Generating());
  EXPECT_EQ(patientWaiter.load(), -1) << "the other still waits";
  held.Let(true);
  second.join();
  EXPECT_EQ(patientWaiter.load(), 1);
}

TEST_F(IdentityPreparation, FollowersAreToldOnceOnTheGenerationsThreadWithItsResult) {
  EXPECT_FALSE(preparation->WhenSettled([](bool) { ADD_FAILURE() << "nothing under way"; }));
  ASSERT_TRUE(preparation->Prepare());
  std::atomic<int> calls{0};
  std::atomic<bool> result{false};
  std::atomic<bool> onAnotherThread{false};
  const std::thread::id self = std::this_thread::get_id();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(preparation->WhenSettled([&](bool generated) {
      result = generated;
      onAnotherThread = std::this_thread::get_id() != self;
      // The preparation's lock is free: a follower may ask again.
      EXPECT_FALSE(preparation->Generating());
      ++calls;
    }));
  }
  held.Let(true);
  ASSERT_TRUE(ModuleThreadsEnded());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(result.load());
  EXPECT_TRUE(onAnotherThread.load());
}

}  // namespace
}  // namespace tavrin::testing
