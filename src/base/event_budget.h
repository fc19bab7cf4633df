#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace tavrin {

// How many events may reach the Event Log: a burst, then a steady rate. Whatever a peer does, the
// log stays readable and a collector is not flooded.
struct EventBudgetLimits {
  std::uint32_t burst = 10;
  std::chrono::milliseconds refill{1000};  // one more event after each such span, up to burst
};

// A token bucket on a clock given to it (tests turn their own). Not thread-safe: its owner locks.
class EventBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // What the budget says of one event.
  struct Verdict {
    bool write = false;
    // Events left out since the last one written; the caller writes one event saying so before
    // this one. Counted again from zero.
    std::uint64_t leftOutBefore = 0;
  };

  EventBudget(EventBudgetLimits limits, Clock now);

  Verdict Take();
  // The events left out since the last one written, counted again from zero (the module unloads
  // and says so).
  std::uint64_t TakeLeftOut() noexcept;

 private:
  void Refill(std::chrono::steady_clock::time_point now);

  EventBudgetLimits limits_;
  Clock now_;
  std::uint32_t tokens_;
  std::chrono::steady_clock::time_point filledAt_;
  std::uint64_t leftOut_ = 0;
};

}  // namespace tavrin
