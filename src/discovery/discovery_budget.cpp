#include "discovery/discovery_budget.h"

#include <utility>

namespace tavrin {

namespace {
constexpr std::chrono::seconds kSecond{1};

// The /24 of an IPv4 text (all but its last number); any other address is a network of its own.
std::string NetworkOf(const std::string& source) {
  if (source.find(':') != std::string::npos) return source;
  const std::size_t lastDot = source.rfind('.');
  return lastDot == std::string::npos ? source : source.substr(0, lastDot);
}
}  // namespace

DiscoveryBudget::DiscoveryBudget(DiscoveryLimits limits, DiscoveryClock clock)
    : limits_(limits), clock_(std::move(clock)) {}

void DiscoveryBudget::Roll(TimePoint now) {
  if (started_ && now - secondStart_ < kSecond) return;
  // Only the second just before counts: after a quiet second every network starts within its share.
  overShareLastSecond_.clear();
  if (started_ && now - secondStart_ < 2 * kSecond) {
    for (const auto& [network, count] : networks_) {
      if (count.reads > limits_.answersPerNetwork) overShareLastSecond_.insert(network);
    }
  }
  networks_.clear();
  started_ = true;
  secondStart_ = now;
  reads_ = 0;
  answers_ = 0;
  answersBySource_.clear();
  endedUnanswered_ = std::exchange(unanswered_, 0);
}

DiscoveryBudget::NetworkCount* DiscoveryBudget::CountOfNetwork(const std::string& network) {
  const auto found = networks_.find(network);
  if (found != networks_.end()) return &found->second;
  if (networks_.size() >= static_cast<std::size_t>(limits_.networksCounted)) return nullptr;
  return &networks_[network];
}

bool DiscoveryBudget::OverShare(const std::string& network, const NetworkCount* count) const {
  return count == nullptr || count->reads > limits_.answersPerNetwork || overShareLastSecond_.count(network) != 0;
}

bool DiscoveryBudget::MayAnswer(const std::string& source) {
  Roll(Now());
  ++reads_;
  const std::string network = NetworkOf(source);
  NetworkCount* count = CountOfNetwork(network);
  if (count != nullptr) ++count->reads;
  const int answersOpen = OverShare(network, count) ? limits_.answersPerSecond - limits_.answersKeptForQuietNetworks
                                                    : limits_.answersPerSecond;
  bool answer = answers_ < answersOpen && (count == nullptr || count->answers < limits_.answersPerNetwork);
  if (answer) {
    const auto found = answersBySource_.find(source);
    answer = found == answersBySource_.end() || found->second < limits_.answersPerSource;
    if (answer) {
      ++answersBySource_[source];
      ++answers_;
      if (count != nullptr) ++count->answers;
    }
  }
  if (!answer) ++unanswered_;
  return answer;
}

void DiscoveryBudget::CountRefused() {
  Roll(Now());
  ++reads_;
}

std::chrono::milliseconds DiscoveryBudget::PauseBeforeNextRead() {
  const TimePoint now = Now();
  Roll(now);
  if (reads_ < limits_.readsPerSecond) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(secondStart_ + kSecond - now);
}

std::uint64_t DiscoveryBudget::TakeUnanswered() noexcept { return std::exchange(endedUnanswered_, 0); }

}  // namespace tavrin
