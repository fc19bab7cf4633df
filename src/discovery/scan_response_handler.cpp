#include "discovery/scan_response_handler.h"

#include <string>
#include <utility>

namespace tavrin {

CScanResponseCommHandler::CScanResponseCommHandler(Socket s, TransportMode mode, std::string computerName,
                                                   std::string computerId, DiscoveryLimits limits, DiscoveryClock clock)
    : CCommunicationHandler(s, mode),
      compName(std::move(computerName)),
      compID(std::move(computerId)),
      budget_(limits, std::move(clock)) {}

void CScanResponseCommHandler::Handle() {
  SocketAddress peer;
  peer.length = sizeof peer.storage;
  const bool bluetooth = Mode() == TransportMode::Bluetooth;
  const int replies = bluetooth ? 1 : 3;
  if (bluetooth) {
    peer.length = 0;
  } else {
    if (ReceiveMessage(&peer) != ReceiveCode::Ok) return;
    if (peerFilter_ && !peerFilter_(peer)) {
      budget_.CountRefused();
      return;
    }
    const bool answer = budget_.MayAnswer(SocketAddressText(peer));
    if (const std::uint64_t unanswered = budget_.TakeUnanswered(); unanswered != 0) {
      GetLogger().Log("Left " + std::to_string(unanswered) + " datagrams unanswered in a second (discovery limits)");
    }
    if (!answer) return;
  }
  LogPeerAddress(GetLogger(), peer);
  for (int i = 0; i < replies; ++i) {
    ClearOutgoing();
    AddStringField("compName", compName);
    AddStringField("compID", compID);
    SendMessage(&peer);  // a failed send is not retried; the phone asks again
  }
}

}  // namespace tavrin
