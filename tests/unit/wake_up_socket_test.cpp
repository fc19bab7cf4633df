// The poll's wake-up: made readable from another thread, and quiet again after one drain however
// many wake-ups were sent.
#include <gtest/gtest.h>

#include <thread>

#include "platform/sockets.h"

namespace tavrin {
namespace {

TEST(WakeUpSocket, WakesAPollFromAnotherThreadAndOneDrainReadsEveryWakeUp) {
  const Socket wakeUp = OpenWakeUpSocket();
  ASSERT_NE(wakeUp, kInvalidSocket);
  SocketPoll waits{wakeUp, kSocketReadable, 0};
  EXPECT_EQ(PollSockets(&waits, 1, 0), 0) << "nothing sent yet";

  std::thread other([wakeUp] { SendWakeUp(wakeUp); });
  EXPECT_EQ(PollSockets(&waits, 1, 5000), 1) << "woken from the other thread";
  EXPECT_EQ(waits.found, kSocketReadable);
  other.join();
  DrainWakeUps(wakeUp);
  EXPECT_EQ(PollSockets(&waits, 1, 0), 0) << "the wake-up was read";

  for (int i = 0; i < 1000; ++i) SendWakeUp(wakeUp);
  EXPECT_EQ(PollSockets(&waits, 1, 0), 1);
  DrainWakeUps(wakeUp);
  EXPECT_EQ(PollSockets(&waits, 1, 0), 0) << "many wake-ups, one drain";
  DrainWakeUps(wakeUp);  // with none left, returns at once

  EXPECT_TRUE(SocketClose(wakeUp));
}

}  // namespace
}  // namespace tavrin
