#pragma once
#include <algorithm>
#include <chrono>

namespace tavrin {

// The pauses between a server's attempts at something the system may give later (a port another
// process holds, a radio not yet there): short at first, so a port freed a moment later is taken
// at once, then doubling up to a bound, so a port held for long costs one attempt every few seconds.
class RetryBackOff {
 public:
  static constexpr std::chrono::milliseconds kFirst{250};
  static constexpr std::chrono::milliseconds kLongest{5000};

  // The pause before the next attempt; each call doubles the one after it.
  std::chrono::milliseconds Next() noexcept {
    const std::chrono::milliseconds pause = next_;
    next_ = std::min(next_ * 2, kLongest);
    ++failures_;
    return pause;
  }
  // After a success: the next failure waits the shortest pause again.
  void Reset() noexcept {
    next_ = kFirst;
    failures_ = 0;
  }
  // Failures since the last success, so a streak is logged once rather than at every attempt.
  unsigned Failures() const noexcept { return failures_; }

 private:
  std::chrono::milliseconds next_ = kFirst;
  unsigned failures_ = 0;
};

}  // namespace tavrin
