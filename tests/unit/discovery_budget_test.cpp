// The responder's budget per second: a share per source, a limit over all sources, a bound on the
// datagrams read, and the pause and count of what it left unanswered.
#include <gtest/gtest.h>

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
        BudgetCase{"TheSecondStartsAtItsFirstDatagram",
                   DiscoveryLimits{1, 32, 2048},
                   {{0, "10.0.0.9"}, {1500, "10.0.0.9"}, {2400, "10.0.0.9"}, {2500, "10.0.0.9"}},
                   "yyny"}),
    [](const auto& param) { return std::string(param.param.name); });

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
