#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace tavrin {

// How often one phone may do a thing: burst at once, then one more each interval.
struct PhoneRate {
  int burst;
  std::chrono::milliseconds interval;
};

// A phone's registers and unlocks, bounded each on its own. A real phone registers once and unlocks
// when its owner comes back; a paired stranger that registers under ever new keys or unlocks without
// pause would fill the store or keep the one unlock under way for the owner.
struct PhoneRateLimits {
  PhoneRate registers{4, std::chrono::seconds(15)};
  PhoneRate unlocks{10, std::chrono::seconds(6)};
  // Phones whose commands no rate bounds (a measuring host's own phones).
  std::vector<std::string> unbounded{};
};

// Counts each phone's commands against PhoneRateLimits, under the names the caller gives (the uuid a
// connection proved, or KeyIdentity). Thread-safe.
class PhoneRates {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PhoneRates(PhoneRateLimits limits = {}, Clock now = &std::chrono::steady_clock::now);

  // The name of a phone known only by its key (a Bluetooth session proves no uuid): "key:" and the
  // first 16 bytes of the key's SHA-256 in hex, so neither the key nor a way back to it is kept.
  static std::string KeyIdentity(std::span<const unsigned char> key);

  // True when the phone may register (or unlock) now, which then counts.
  bool TakeRegister(const std::string& phone) TAVRIN_EXCLUDES(lock_);
  bool TakeUnlock(const std::string& phone) TAVRIN_EXCLUDES(lock_);

 private:
  // What a phone has left of a rate: its tries now and when it got the last one back.
  struct Bucket {
    double tries = 0;
    std::chrono::steady_clock::time_point at{};
  };
  using Buckets = std::map<std::string, Bucket>;
  bool Take(Buckets& buckets, const PhoneRate& rate, const std::string& phone) TAVRIN_REQUIRES(lock_);

  const PhoneRateLimits limits_;
  const Clock now_;
  Mutex lock_;
  Buckets registers_ TAVRIN_GUARDED_BY(lock_);
  Buckets unlocks_ TAVRIN_GUARDED_BY(lock_);
};

}  // namespace tavrin
