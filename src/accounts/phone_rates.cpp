#include "accounts/phone_rates.h"

#include <openssl/sha.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace tavrin {

namespace {

// Proven uuids are pinned ones, so few; the bound only keeps memory flat whatever comes.
constexpr std::size_t kPhonesCounted = 1024;

}  // namespace

PhoneRates::PhoneRates(PhoneRateLimits limits, Clock now) : limits_(std::move(limits)), now_(std::move(now)) {}

std::string PhoneRates::KeyIdentity(std::span<const unsigned char> key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "key:";
  for (std::size_t i = 0; i < 16; ++i) {
    name.push_back(kDigits[digest[i] >> 4]);
    name.push_back(kDigits[digest[i] & 0x0F]);
  }
  return name;
}

bool PhoneRates::TakeRegister(const std::string& phone) {
  MutexLock guard(lock_);
  return Take(registers_, limits_.registers, phone);
}

bool PhoneRates::TakeUnlock(const std::string& phone) {
  MutexLock guard(lock_);
  return Take(unlocks_, limits_.unlocks, phone);
}

bool PhoneRates::Take(Buckets& buckets, const PhoneRate& rate, const std::string& phone) {
  if (!phone.empty() && std::find(limits_.unbounded.begin(), limits_.unbounded.end(), phone) != limits_.unbounded.end())
    return true;
  const auto now = now_();
  const double burst = std::max(1, rate.burst);
  const auto refill = [&](Bucket& bucket) {
    const double regained = std::chrono::duration<double>(now - bucket.at) /
                            std::chrono::duration<double>(std::max(rate.interval, std::chrono::milliseconds(1)));
    bucket.tries = std::min(burst, bucket.tries + std::max(0.0, regained));
    bucket.at = now;
  };
  auto found = buckets.find(phone);
  if (found == buckets.end()) {
    // A phone with its whole burst left is as one never seen: those go first when the bound is met.
    if (buckets.size() >= kPhonesCounted) {
      for (auto it = buckets.begin(); it != buckets.end();) {
        refill(it->second);
        it = it->second.tries >= burst ? buckets.erase(it) : std::next(it);
      }
      if (buckets.size() >= kPhonesCounted) return false;
    }
    found = buckets.emplace(phone, Bucket{burst, now}).first;
  }
  Bucket& bucket = found->second;
  refill(bucket);
  if (bucket.tries < 1) return false;
  bucket.tries -= 1;
  return true;
}

}  // namespace tavrin
