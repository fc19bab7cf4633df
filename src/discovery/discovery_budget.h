#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace tavrin {

// Every datagram would get three replies, to a source address anyone can forge: within each second
// the responder answers a source only a few times and all sources only so often, and it reads only
// so many datagrams before it waits for the next second (the system drops what queues meanwhile),
// so a flood costs a bounded share of a core and sends a bounded number of bytes.
inline constexpr int kDiscoveryAnswersPerSource = 2;
inline constexpr int kDiscoveryAnswersPerSecond = 32;
inline constexpr int kDiscoveryReadsPerSecond = 2048;
// The answers are shared between source networks (a /24 for IPv4), so that a flood from some
// leaves answers for the others: a network is answered only a few times a second, and one that
// sends more than that (in this second or the last) is answered only while a part of the second's
// answers is left for the networks within their share. Only so many networks are counted in a
// second; one beyond them is taken as over its share.
inline constexpr int kDiscoveryAnswersPerNetwork = 4;
inline constexpr int kDiscoveryAnswersKeptForQuietNetworks = 8;
inline constexpr int kDiscoveryNetworksCounted = 256;

struct DiscoveryLimits {
  int answersPerSource = kDiscoveryAnswersPerSource;
  int answersPerSecond = kDiscoveryAnswersPerSecond;
  int readsPerSecond = kDiscoveryReadsPerSecond;
  int answersPerNetwork = kDiscoveryAnswersPerNetwork;
  int answersKeptForQuietNetworks = kDiscoveryAnswersKeptForQuietNetworks;
  int networksCounted = kDiscoveryNetworksCounted;
};

// Monotonic time as the budget counts its seconds; tests give a clock they move by hand.
using DiscoveryClock = std::function<std::chrono::steady_clock::time_point()>;

// The responder's budget, counted in whole seconds from the first datagram of each. One thread
// uses it.
class DiscoveryBudget {
 public:
  explicit DiscoveryBudget(DiscoveryLimits limits = {}, DiscoveryClock clock = {});

  // Counts one datagram read from source (its IP text, without the port: a sender can choose its
  // ports). True when it may be answered within this second's budget.
  bool MayAnswer(const std::string& source);

  // Counts one datagram read and dropped unanswered by the servers' own rule (a refused peer): it
  // spends this second's reads as any datagram does, so a flood of them is bounded too.
  void CountRefused();

  // Zero while this second has reads left; once they are spent, the time until the next second.
  std::chrono::milliseconds PauseBeforeNextRead();

  // The datagrams left unanswered in the last second that ended, once (then 0): at most one count
  // a second to log.
  std::uint64_t TakeUnanswered() noexcept;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint Now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  // Starts a new second when the current one is over.
  void Roll(TimePoint now);

  const DiscoveryLimits limits_;
  const DiscoveryClock clock_;
  TimePoint secondStart_{};
  bool started_ = false;
  int reads_ = 0;
  int answers_ = 0;
  struct NetworkCount {
    int reads = 0;
    int answers = 0;
  };
  // This second's count of network; null when no more networks are counted.
  NetworkCount* CountOfNetwork(const std::string& network);
  // Whether network sent more than its share in this second or the last.
  bool OverShare(const std::string& network, const NetworkCount* count) const;

  std::map<std::string, int> answersBySource_;    // only answered sources: at most answersPerSecond
  std::map<std::string, NetworkCount> networks_;  // at most networksCounted
  std::set<std::string> overShareLastSecond_;
  std::uint64_t unanswered_ = 0;       // in this second
  std::uint64_t endedUnanswered_ = 0;  // in the last second that ended, not yet taken
};

}  // namespace tavrin
