#pragma once
#include <string>

#include "base/module_settings.h"
#include "logging/logger.h"
#include "logging/peer_lines.h"
#include "platform/sockets.h"

namespace tavrin {

// The refusal lines: "Refused: <peer> (<why>)", then one count a minute per peer.
inline constexpr char kRefusedPeerPrefix[] = "Refused: ";

// Who may reach a TCP or UDP server, by the administrator's AllowedNetworks and AllowLoopback: a
// peer outside them is refused before the server reads or sends a byte. A peer that is not IPv4 is
// refused too (the servers bind IPv4 only). Each refusal is logged, folded per peer so a flood
// writes one line a minute for each. Server threads ask it at once.
class PeerAdmission {
 public:
  PeerAdmission(const ModuleSettings& settings, Logger logger);

  // Whether the peer may stay; logs the refusal when not (a line that cannot be made is lost).
  bool Admits(const SocketAddress& peer) noexcept;

 private:
  const ModuleSettings& settings_;
  PeerLines refusals_;
};

}  // namespace tavrin
