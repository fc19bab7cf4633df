// The responder's budget per second: a share per source and per source network, a limit over all
// sources with a part kept for the networks within their share, a bound on the datagrams read, and
// the pause and count of what it left unanswered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "discovery/discovery_budget.h"

namespace tavrin {
namespace {

// Datagrams read at given times from given sources, and which of them the budget answers ('y')
// or leaves ('n').
struct BudgetCase {
  const char* name;
  DiscoveryLimits limits;
  std::vector<std::pair<int, const char*>> datagrams;  // milliseconds after the first, source
  const char* answered;
};
void PrintTo(const BudgetCase& budget, std::ostream* out) { *out << budget.name; }

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, AnswersWithinEachSecondsLimits) {
  const BudgetCase& c = GetParam();
  std::chrono::steady_clock::time_point now{};
  DiscoveryBudget budget(c.limits, [&now] { return now; });
  std::string answered;
  for (const auto& [at, source] : c.datagrams) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(at);
    answered += budget.MayAnswer(source) ? 'y' : 'n';
  }
  EXPECT_EQ(answered, c.answered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Budget,
    ::testing::Values(
        BudgetCase{"OneSourceAFewTimesASecond",
                   DiscoveryLimits{},
                   {{0, "10.0.0.9"}, {1, "10.0.0.9"}, {2, "10.0.0.9"}, {999, "10.0.0.9"}, {1000, "10.0.0.9"}},
                   "yynny"},
        BudgetCase{"EachSourceItsOwnShare",
                   DiscoveryLimits{1, 32, 2048},
                   {{0, "10.0.0.9"}, {1, "10.0.0.8"}, {2, "10.0.0.9"}, {3, "10.0.0.7"}},
                   "yyny"},
        BudgetCase{"AllSourcesWithinTheOverallLimit",
                   DiscoveryLimits{2, 3, 2048},
                   {{0, "10.0.0.1"}, {0, "10.0.0.2"}, {0, "10.0.0.3"}, {0, "10.0.0.4"}, {1000, "10.0.0.5"}},
                   "yyyny"},
        BudgetCase{
            "EachNetworkItsOwnShare",
            DiscoveryLimits{},
            {{0, "10.0.0.1"}, {0, "10.0.0.2"}, {0, "10.0.0.3"}, {0, "10.0.0.3"}, {0, "10.0.0.4"}, {0, "10.0.1.4"}},
            "yyyyny"},
        BudgetCase{"TheSecondStartsAtItsFirstDatagram",
                   DiscoveryLimits{1, 32, 2048},
                   {{0, "10.0.0.9"}, {1500, "10.0.0.9"}, {2400, "10.0.0.9"}, {2500, "10.0.0.9"}},
                   "yyny"}),
    [](const auto& param) { return std::string(param.param.name); });

// Sources that each send a datagram every 40 ms, for three seconds.
struct FloodCase {
  const char* name;
  std::vector<std::string> sources;
};
void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

std::vector<std::string> Sources(int networks, int perNetwork) {
  std::vector<std::string> sources;
  for (int n = 0; n < networks; ++n) {
    for (int s = 0; s < perNetwork; ++s) sources.push_back("10.1." + std::to_string(n) + "." + std::to_string(2 + s));
  }
  return sources;
}

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, LeavesAnswersForAnotherNetworkWithinTheOverallLimit) {
  std::chrono::steady_clock::time_point now{};
  DiscoveryBudget budget(DiscoveryLimits{}, [&now] { return now; });
  const std::vector<int> ownerAsks{1200, 1720, 2240, 2760};  // two a second, once the flood holds
  std::vector<int> answersBySecond(3, 0);
  std::string ownerAnswered;
  for (int at = 0; at < 3000; at += 40) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(at);
    for (const std::string& source : GetParam().sources) answersBySecond[at / 1000] += budget.MayAnswer(source);
    if (std::find(ownerAsks.begin(), ownerAsks.end(), at) != ownerAsks.end()) {
      const bool answered = budget.MayAnswer("192.168.7.20");
      answersBySecond[at / 1000] += answered;
      ownerAnswered += answered ? 'y' : 'n';
    }
  }
  EXPECT_EQ(ownerAnswered, "yyyy");
  for (int second = 0; second < 3; ++second) EXPECT_LE(answersBySecond[second], kDiscoveryAnswersPerSecond) << second;
}

INSTANTIATE_TEST_SUITE_P(Cases, Flood,
                         ::testing::Values(FloodCase{"OneNetworkOf64Sources", Sources(1, 64)},
                                           FloodCase{"EightNetworksOfEightSources", Sources(8, 8)},
                                           FloodCase{"SixtyFourNetworksOfOneSource", Sources(64, 1)},
                                           FloodCase{"TwoHundredNetworksOfOneSource", Sources(200, 1)}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DiscoveryBudget, NetworksOverTheirShareKeepOutOfThePartKeptUntilAQuietSecond) {
  std::chrono::steady_clock::time_point now{};
  DiscoveryBudget budget(DiscoveryLimits{2, 6, 2048, 4, 2}, [&now] { return now; });
  std::string answered;
  // Every network is over its share in the first two seconds, so in the second it is held to 4 of
  // the 6 answers; after a quiet second they may take all 6 again.
  const auto second = [&](int at, int datagrams) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(at);
    for (int i = 0; i < datagrams; ++i)
      answered += budget.MayAnswer("10.0." + std::to_string(i % 3) + ".1") ? 'y' : 'n';
    answered += ' ';
  };
  second(0, 15);
  second(1000, 15);
  second(3000, 6);
  EXPECT_EQ(answered, "yyyyyynnnnnnnnn yyyynnnnnnnnnnn yyyyyy ");
}

TEST(DiscoveryBudget, ReadsPauseUntilTheNextSecondOnceSpentAndUnansweredAreCountedOnce) {
  std::chrono::steady_clock::time_point now{};
  DiscoveryBudget budget(DiscoveryLimits{1, 32, 3}, [&now] { return now; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(budget.PauseBeforeNextRead(), std::chrono::milliseconds(0)) << i;
    budget.MayAnswer("10.0.0.9");
  }
  now += std::chrono::milliseconds(250);
  EXPECT_EQ(budget.PauseBeforeNextRead(), std::chrono::milliseconds(750));
  EXPECT_EQ(budget.TakeUnanswered(), 0u) << "counted when the second ends";
  now += std::chrono::milliseconds(750);
  EXPECT_EQ(budget.PauseBeforeNextRead(), std::chrono::milliseconds(0));
  EXPECT_EQ(budget.TakeUnanswered(), 2u);
  EXPECT_EQ(budget.TakeUnanswered(), 0u);
}
}  // namespace
}  // namespace tavrin
