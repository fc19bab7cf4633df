#include "platform/posix/standin/own_work.h"

#include <time.h>

#include <atomic>

namespace tavrin::standin {

namespace {

std::atomic<bool> timed{false};
std::atomic<std::uint64_t> total{0};

}  // namespace

void TimeOwnWork(bool on) noexcept { timed.store(on, std::memory_order_relaxed); }

std::uint64_t OwnWorkNanoseconds() noexcept { return total.load(std::memory_order_relaxed); }

bool OwnWorkTimed() noexcept { return timed.load(std::memory_order_relaxed); }

std::uint64_t ThreadCpuNanoseconds() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

void AddOwnWork(std::uint64_t nanoseconds) noexcept { total.fetch_add(nanoseconds, std::memory_order_relaxed); }

}  // namespace tavrin::standin
