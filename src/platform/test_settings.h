#pragma once
#include <cstdint>
#include <string>

#include "platform/test_limits.h"

namespace tavrin {

// Settings that a test host gives the module it loads, one value per process.
//
// The Linux build reads them from the stand-in runtime, which the module and its host share: the
// module links its own copy of the core, so this is the one way a test host reaches the module it
// loaded (the LogonUI stand-in reads TAVRIN_TEST_PEER_IDLE_TIMEOUT_MS and sets it there). The
// Windows module has no such setting: there the fallback is always the answer.

// The peer idle time-out in milliseconds, or fallback when none was set.
std::uint32_t PeerIdleTimeoutSetting(std::uint32_t fallback) noexcept;

// The uuids, comma-separated, of phones whose registers and unlocks no rate bounds (a measuring
// host's own phones); empty when none was set.
std::string UnboundedPhoneSetting();

// A limit of the module as a test host set it, never above fallback (the built-in value), which
// is the answer when none was set.
std::size_t TestLimitSetting(TestLimit limit, std::size_t fallback) noexcept;

}  // namespace tavrin
