#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tavrin {

namespace {

std::atomic<int> startupCount{0};

int Fd(Socket s) { return static_cast<int>(s); }

bool Valid(Socket s) { return s != kInvalidSocket && s <= static_cast<Socket>(INT32_MAX); }

}  // namespace

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::storage));

bool SocketStartup(int majorVersion, int minorVersion) noexcept {
  // BSD sockets need no start-up; the count mirrors Winsock so callers pair their calls alike.
  if (majorVersion < 1 || minorVersion < 0) return false;
  startupCount.fetch_add(1);
  return true;
}

void SocketCleanup() noexcept {
  int count = startupCount.load();
  while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
  }
}

int SocketReceive(Socket s, void* buffer, int n, bool waitAll) noexcept {
  if (!Valid(s) || n < 0) return -1;
  for (;;) {
    const ssize_t got = ::recv(Fd(s), buffer, static_cast<std::size_t>(n), waitAll ? MSG_WAITALL : 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<int>(got);
  }
}

int SocketSend(Socket s, const void* bytes, int n) noexcept {
  if (!Valid(s) || n < 0) return -1;
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away must give an error, not kill LogonUI with SIGPIPE.
    const ssize_t sent = ::send(Fd(s), bytes, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent < 0 ? -1 : static_cast<int>(sent);
  }
}

int SocketReceiveFrom(Socket s, void* buffer, int n, SocketAddress* peer) noexcept {
  if (!Valid(s) || n < 0) return -1;
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  for (;;) {
    // MSG_TRUNC reports the datagram's real size, so an over-long one fails as Winsock's does.
    const ssize_t got = ::recvfrom(Fd(s), buffer, static_cast<std::size_t>(n), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0 && errno == EINTR) continue;
    if (peer != nullptr && got >= 0) {
      std::memcpy(peer->storage, &from, sizeof from);
      peer->length = static_cast<int>(fromLength);
    }
    if (got < 0 || got > n) return -1;
    return static_cast<int>(got);
  }
}

int SocketSendTo(Socket s, const void* bytes, int n, const SocketAddress& peer) noexcept {
  if (!Valid(s) || n < 0 || peer.length < 0 ||
      static_cast<std::size_t>(peer.length) > sizeof peer.storage) {
    return -1;
  }
  for (;;) {
    const ssize_t sent =
        ::sendto(Fd(s), bytes, static_cast<std::size_t>(n), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(peer.storage), static_cast<socklen_t>(peer.length));
    if (sent < 0 && errno == EINTR) continue;
    return sent < 0 ? -1 : static_cast<int>(sent);
  }
}

bool SocketShutdown(Socket s) noexcept { return Valid(s) && ::shutdown(Fd(s), SHUT_RDWR) == 0; }

bool SocketClose(Socket s) noexcept { return Valid(s) && ::close(Fd(s)) == 0; }

std::string SocketAddressText(const SocketAddress& address) {
  sockaddr_storage storage{};
  std::memcpy(&storage, address.storage, sizeof storage);
  if (address.length <= 0) return {};
  if (storage.ss_family == AF_INET) {
    char text[22] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  if (storage.ss_family == AF_INET6) {
    char text[65] = {};
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  return {};
}

}  // namespace tavrin
