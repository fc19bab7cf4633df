#include "discovery/discovery_budget.h"

#include <utility>

namespace tavrin {

namespace {
constexpr std::chrono::seconds kSecond{1};
}  // namespace

DiscoveryBudget::DiscoveryBudget(DiscoveryLimits limits, DiscoveryClock clock)
    : limits_(limits), clock_(std::move(clock)) {}

void DiscoveryBudget::Roll(TimePoint now) {
  if (started_ && now - secondStart_ < kSecond) return;
  started_ = true;
  secondStart_ = now;
  reads_ = 0;
  answers_ = 0;
  answersBySource_.clear();
  endedUnanswered_ = std::exchange(unanswered_, 0);
}

bool DiscoveryBudget::MayAnswer(const std::string& source) {
  Roll(Now());
  ++reads_;
  bool answer = answers_ < limits_.answersPerSecond;
  if (answer) {
    const auto found = answersBySource_.find(source);
    answer = found == answersBySource_.end() || found->second < limits_.answersPerSource;
    if (answer) {
      ++answersBySource_[source];
      ++answers_;
    }
  }
  if (!answer) ++unanswered_;
  return answer;
}

std::chrono::milliseconds DiscoveryBudget::PauseBeforeNextRead() {
  const TimePoint now = Now();
  Roll(now);
  if (reads_ < limits_.readsPerSecond) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(secondStart_ + kSecond - now);
}

std::uint64_t DiscoveryBudget::TakeUnanswered() noexcept { return std::exchange(endedUnanswered_, 0); }

}  // namespace tavrin
