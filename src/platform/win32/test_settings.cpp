#include "platform/test_settings.h"

#include <atomic>

namespace tavrin {

namespace {
std::atomic<std::uint32_t> peerIdleTimeout{0};
}

std::uint32_t PeerIdleTimeoutSetting(std::uint32_t fallback) noexcept {
  const std::uint32_t set = peerIdleTimeout.load();
  return set != 0 ? set : fallback;
}

void SetPeerIdleTimeoutSetting(std::uint32_t milliseconds) noexcept { peerIdleTimeout.store(milliseconds); }

}  // namespace tavrin
