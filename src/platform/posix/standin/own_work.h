#pragma once
// The stand-in's own work: thread CPU time spent in the calls that do what Windows itself would do
// (LSA, CNG, DPAPI, credential protection), so that a measurement can name it apart from the
// module's. Timed only while switched on: reading a thread's CPU clock is a system call, which the
// module's calls must not pay for otherwise.
#include <cstdint>

#include "platform/winapi/windows_types.h"

namespace tavrin::standin {

TAVRIN_WINAPI_EXPORT void TimeOwnWork(bool on) noexcept;
// The CPU time all threads spent inside stand-in calls while the timing was on.
TAVRIN_WINAPI_EXPORT std::uint64_t OwnWorkNanoseconds() noexcept;

TAVRIN_WINAPI_EXPORT bool OwnWorkTimed() noexcept;
TAVRIN_WINAPI_EXPORT std::uint64_t ThreadCpuNanoseconds() noexcept;
TAVRIN_WINAPI_EXPORT void AddOwnWork(std::uint64_t nanoseconds) noexcept;

// Times one stand-in call on this thread; a call made from inside another is counted once.
class OwnWorkScope {
 public:
  OwnWorkScope() noexcept : entered_(OwnWorkTimed()) {
    if (entered_ && depth_++ == 0) start_ = ThreadCpuNanoseconds();
  }
  ~OwnWorkScope() {
    if (entered_ && --depth_ == 0 && start_ != 0) AddOwnWork(ThreadCpuNanoseconds() - start_);
  }
  OwnWorkScope(const OwnWorkScope&) = delete;
  OwnWorkScope& operator=(const OwnWorkScope&) = delete;

 private:
  static inline thread_local int depth_ = 0;
  const bool entered_;
  std::uint64_t start_ = 0;
};

}  // namespace tavrin::standin
