// The Event Log's budget: a burst, then one event per refill span, and the count of what it left
// out handed to the first event written after them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/event_budget.h"

namespace tavrin {
namespace {

// Events at given times and what the budget says of each: 'w' written, 'n' left out, or a digit d
// for written after d left out (the caller writes the count first).
struct EventBudgetCase {
  const char* name;
  EventBudgetLimits limits;
  std::vector<int> at;  // milliseconds after the start
  const char* verdicts;
};
void PrintTo(const EventBudgetCase& budget, std::ostream* out) { *out << budget.name; }

class EventBudgetTable : public ::testing::TestWithParam<EventBudgetCase> {};

TEST_P(EventBudgetTable, WritesTheBurstThenTheRateAndCountsTheRest) {
  const EventBudgetCase& c = GetParam();
  std::chrono::steady_clock::time_point now{};
  EventBudget budget(c.limits, [&now] { return now; });
  std::string verdicts;
  for (const int at : c.at) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(at);
    const EventBudget::Verdict verdict = budget.Take();
    if (!verdict.write)
      verdicts += 'n';
    else if (verdict.leftOutBefore == 0)
      verdicts += 'w';
    else
      verdicts += std::to_string(verdict.leftOutBefore);
  }
  EXPECT_EQ(verdicts, c.verdicts);
}

const EventBudgetLimits kThreeAndOneASecond{3, std::chrono::milliseconds(1000)};

INSTANTIATE_TEST_SUITE_P(
    Cases, EventBudgetTable,
    ::testing::Values(
        EventBudgetCase{"burst_then_left_out", kThreeAndOneASecond, {0, 0, 0, 0, 0}, "wwwnn"},
        EventBudgetCase{
            "one_span_gives_one_event_with_the_count", kThreeAndOneASecond, {0, 0, 0, 0, 0, 1000, 1000}, "wwwnn2n"},
        // A part of a span counts on: 600 + 400 ms make one span.
        EventBudgetCase{"part_of_a_span_counts_on", kThreeAndOneASecond, {0, 0, 0, 600, 1000, 1000}, "wwwn1n"},
        EventBudgetCase{"a_long_pause_refills_no_more_than_the_burst",
                        kThreeAndOneASecond,
                        {0, 0, 0, 0, 60000, 60000, 60000, 60000},
                        "wwwn1wwn"},
        // A full bucket gains nothing from waiting: the quiet time before the burst is not saved up.
        EventBudgetCase{
            "quiet_time_before_a_burst_is_not_saved", kThreeAndOneASecond, {5000, 5000, 5000, 5000, 5500}, "wwwnn"},
        EventBudgetCase{
            "within_the_rate_everything_is_written", kThreeAndOneASecond, {0, 1000, 2000, 3000, 4000, 5000}, "wwwwww"},
        // A clock that goes back (it never should) neither refills nor breaks the budget.
        EventBudgetCase{
            "a_clock_going_back_refills_nothing", kThreeAndOneASecond, {2000, 2000, 2000, 0, 500}, "wwwnn"}));

TEST(EventBudget, TakeLeftOutHandsTheCountOnce) {
  std::chrono::steady_clock::time_point now{};
  EventBudget budget(EventBudgetLimits{1, std::chrono::milliseconds(1000)}, [&now] { return now; });
  EXPECT_TRUE(budget.Take().write);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(budget.Take().write);
  EXPECT_EQ(budget.TakeLeftOut(), 5u);
  EXPECT_EQ(budget.TakeLeftOut(), 0u);
  now += std::chrono::seconds(1);
  EXPECT_EQ(budget.Take().leftOutBefore, 0u);
}

}  // namespace
}  // namespace tavrin
