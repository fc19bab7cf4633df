#include "base/event_budget.h"

#include <utility>

namespace tavrin {

EventBudget::EventBudget(EventBudgetLimits limits, Clock now)
    : limits_(limits), now_(std::move(now)), tokens_(limits.burst), filledAt_(now_()) {}

void EventBudget::Refill(std::chrono::steady_clock::time_point now) {
  if (tokens_ >= limits_.burst || limits_.refill.count() <= 0) {
    filledAt_ = now;
    return;
  }
  if (now <= filledAt_) return;
  const auto spans = static_cast<std::uint64_t>((now - filledAt_) / limits_.refill);
  if (spans == 0) return;
  const std::uint64_t room = limits_.burst - tokens_;
  if (spans >= room) {
    tokens_ = limits_.burst;
    filledAt_ = now;
  } else {
    tokens_ += static_cast<std::uint32_t>(spans);
    filledAt_ += limits_.refill * static_cast<std::int64_t>(spans);  // the part of a span left counts on
  }
}

EventBudget::Verdict EventBudget::Take() {
  Refill(now_());
  if (tokens_ == 0) {
    ++leftOut_;
    return {};
  }
  --tokens_;
  return Verdict{true, TakeLeftOut()};
}

std::uint64_t EventBudget::TakeLeftOut() noexcept { return std::exchange(leftOut_, 0); }

}  // namespace tavrin
