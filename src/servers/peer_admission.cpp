#include "servers/peer_admission.h"

#include <new>
#include <optional>
#include <utility>

namespace tavrin {

PeerAdmission::PeerAdmission(const ModuleSettings& settings, Logger logger)
    : settings_(settings),
      refusals_(std::move(logger),
                PeerLineFolding{kPeerLineInterval, kPeerLinePeersKept, kRefusedPeerPrefix, "refusal"}) {}

bool PeerAdmission::Admits(const SocketAddress& peer) noexcept {
  const std::optional<std::uint32_t> ipv4 = SocketAddressIpv4(peer);
  if (ipv4 && settings_.AllowsPeer(*ipv4)) return true;
  const char* why = !ipv4                                               ? " (not an IPv4 peer)"
                    : IsLoopbackIpv4(*ipv4) && !settings_.allowLoopback ? " (loopback, and AllowLoopback is off)"
                                                                        : " (outside AllowedNetworks)";
  try {
    const std::string text = SocketAddressText(peer);
    refusals_.Connected((text.empty() ? std::string("an unnamed peer") : text) + why);
  } catch (const std::bad_alloc&) {
    // The line is lost; the refusal stands.
  }
  return false;
}

}  // namespace tavrin
