#include "transport/server_state.h"

namespace tavrin {

std::atomic<bool> serversRunning{true};

std::atomic<Socket> tcpListenSocket{kInvalidSocket};
std::atomic<Socket> tcpClientSocket{kInvalidSocket};
std::atomic<Socket> udpSocket{kInvalidSocket};
std::atomic<Socket> btListenSocket{kInvalidSocket};
std::atomic<Socket> btClientSocket{kInvalidSocket};

namespace {
std::atomic<std::uint32_t> peerIdleTimeout{kPeerIdleTimeoutMilliseconds};
}

std::uint32_t PeerIdleTimeoutMilliseconds() noexcept { return peerIdleTimeout.load(); }

void SetPeerIdleTimeoutForTesting(std::uint32_t milliseconds) noexcept { peerIdleTimeout.store(milliseconds); }

void CloseSlot(std::atomic<Socket>& slot) noexcept {
  // The exchange makes sure a socket is closed once, by whichever of owner and StopServers gets it.
  const Socket s = slot.exchange(kInvalidSocket);
  if (s != kInvalidSocket) SocketClose(s);
}

}  // namespace tavrin
