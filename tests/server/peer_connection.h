#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "support/test_phone.h"

namespace tavrin::testing {

// A connection to the server from a chosen loopback address (all of 127/8 is loopback on Linux),
// for tests of what the server allows one peer address.
class PeerConnection : public TestPhone {
 public:
  // Connects from 127.0.0.<host>; Connected() says whether it did.
  explicit PeerConnection(int host) : connected_(ConnectTcp(4009, (127u << 24) + static_cast<std::uint32_t>(host))) {}

  bool Connected() const { return connected_; }

  // The phone's side of the handshake with its own certificate and key.
  bool StartTls(const TestIdentity& identity) { return TestPhone::StartTls(&identity); }

 private:
  const bool connected_;
};

// Whether the server closes fd within the wait; bytes it sends before (replies) are read and
// dropped.
inline bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char bytes[512];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

}  // namespace tavrin::testing
