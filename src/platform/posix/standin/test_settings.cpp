// Settings only tests change, held once for the whole process.
#include <atomic>

#include "platform/posix/standin/standin.h"

namespace tavrin::standin {

namespace {
std::atomic<std::uint32_t> peerIdleTimeout{0};
}

std::uint32_t PeerIdleTimeoutSetting() { return peerIdleTimeout.load(); }

void SetPeerIdleTimeoutSetting(std::uint32_t milliseconds) { peerIdleTimeout.store(milliseconds); }

}  // namespace tavrin::standin
