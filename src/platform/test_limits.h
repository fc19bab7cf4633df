#pragma once
#include <cstddef>

namespace tavrin {

// The module's limits a test host may make smaller (platform/test_settings.h), so that each
// limit's refusal can be reached in seconds.
enum class TestLimit {
  PairingSlots,        // phones pinned at once
  PairingsPerMinute,   // new pairings a minute, in all
  PairingsPerSource,   // new pairings a minute from one source address
  AccountsPerKey,      // accounts in one key's record
  Records,             // record files in the store
  RecordKeysPerPhone,  // keys one pinned phone made records under
  RegistersBurst,      // registers one phone may make at once
  UnlocksBurst,        // unlocks one phone may make at once
};
inline constexpr std::size_t kTestLimitCount = 8;
static_assert(static_cast<std::size_t>(TestLimit::UnlocksBurst) + 1 == kTestLimitCount);

}  // namespace tavrin
