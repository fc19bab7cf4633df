#pragma once
#include <functional>
#include <string>
#include <utility>

#include "discovery/discovery_budget.h"
#include "transport/communication_handler.h"

namespace tavrin {

// Tells a phone which computer it reached: "compName" and "compID". Over UDP it answers each
// datagram three times to its sender, within the limits of its DiscoveryBudget; over Bluetooth it
// writes one reply at once, reading nothing.
class CScanResponseCommHandler final : public CCommunicationHandler {
 public:
  CScanResponseCommHandler(Socket s, TransportMode mode, std::string computerName, std::string computerId,
                           DiscoveryLimits limits = {}, DiscoveryClock clock = {});

  void Handle() override;

  // Over UDP, who may be answered: a datagram from a peer it refuses is dropped without a reply (it
  // still spends the second's reads). None: every peer.
  using PeerFilter = std::function<bool(const SocketAddress&)>;
  void SetPeerFilter(PeerFilter filter) { peerFilter_ = std::move(filter); }

  // Over UDP, how long to wait before the next Handle: zero until this second's reads are spent.
  std::chrono::milliseconds PauseBeforeNextRead() { return budget_.PauseBeforeNextRead(); }

 private:
  std::string compName;
  std::string compID;
  DiscoveryBudget budget_;
  PeerFilter peerFilter_;
};

}  // namespace tavrin
