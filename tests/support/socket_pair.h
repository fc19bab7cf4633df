#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "platform/sockets.h"

namespace tavrin::testing {

// Two connected stream sockets, closed at the end unless released.
struct StreamPair {
  StreamPair() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      a = static_cast<Socket>(fds[0]);
      b = static_cast<Socket>(fds[1]);
    }
  }
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;
  ~StreamPair() {
    if (a != kInvalidSocket) ::close(static_cast<int>(a));
    if (b != kInvalidSocket) ::close(static_cast<int>(b));
  }
  void CloseB() {
    ::close(static_cast<int>(b));
    b = kInvalidSocket;
  }
  Socket a = kInvalidSocket;
  Socket b = kInvalidSocket;
};

// A UDP socket bound to 127.0.0.1 on a port the system picks.
struct LoopbackUdp {
  LoopbackUdp() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    address.length = static_cast<int>(length);
    std::memcpy(address.storage, &local, length);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;
  ~LoopbackUdp() { ::close(fd); }
  Socket socket() const { return static_cast<Socket>(fd); }

  int fd = -1;
  SocketAddress address;
};

}  // namespace tavrin::testing
