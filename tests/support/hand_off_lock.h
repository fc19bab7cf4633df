#pragma once
// Whether the hand-off's lock is free while a notification runs: another thread takes it within a
// few seconds. A notification made under the lock fails this check instead of hanging the test.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "handoff/account_hand_off.h"

namespace tavrin::testing {

inline bool HandOffLockIsFree(const AccountHandOff& handOff) {
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  std::thread([&handOff, taken] {
    handOff.Snapshot();
    taken->set_value();
  }).detach();
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace tavrin::testing
