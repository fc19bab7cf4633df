#pragma once
#include <cstdint>

namespace tavrin {

// Settings that only tests change, one value per process.
//
// The Linux build keeps them in the stand-in runtime, which the module and its host share: the
// module links its own copy of the core, so this is the one way a test host reaches the module it
// loaded (the LogonUI stand-in reads TAVRIN_TEST_PEER_IDLE_TIMEOUT_MS and sets it here). The
// Windows build keeps them inside the binary that sets them, so the shipped DLL offers no outside
// way to change them.

// The peer idle time-out in milliseconds, or fallback when none was set (0 sets none).
std::uint32_t PeerIdleTimeoutSetting(std::uint32_t fallback) noexcept;
void SetPeerIdleTimeoutSetting(std::uint32_t milliseconds) noexcept;

}  // namespace tavrin
