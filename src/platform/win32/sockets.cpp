#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>

#include "platform/win32/socket_create.h"

namespace tavrin {

namespace {

std::atomic<int> startupCount{0};

SOCKET Native(Socket s) { return static_cast<SOCKET>(s); }

bool Valid(Socket s) { return s != kInvalidSocket; }

int Failed() { return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : -1; }

}  // namespace

static_assert(sizeof(SOCKET) == sizeof(Socket));
static_assert(static_cast<Socket>(INVALID_SOCKET) == kInvalidSocket);
static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::storage));

bool SocketStartup(int majorVersion, int minorVersion) noexcept {
  if (majorVersion < 1 || majorVersion > 0xFF || minorVersion < 0 || minorVersion > 0xFF) return false;
  WSADATA data{};
  const WORD requested = MAKEWORD(static_cast<BYTE>(majorVersion), static_cast<BYTE>(minorVersion));
  if (WSAStartup(requested, &data) != 0) return false;
  startupCount.fetch_add(1);
  return true;
}

void SocketCleanup() noexcept {
  // Only a start-up that succeeded is undone; an extra clean-up must not end another caller's use.
  int count = startupCount.load();
  while (count > 0) {
    if (startupCount.compare_exchange_weak(count, count - 1)) {
      WSACleanup();
      return;
    }
  }
}

int SocketReceive(Socket s, void* buffer, int n, bool waitAll) noexcept {
  if (!Valid(s) || n < 0) return -1;
  if (!waitAll) {
    const int got = ::recv(Native(s), static_cast<char*>(buffer), n, 0);
    return got == SOCKET_ERROR ? Failed() : got;
  }
  // MSG_WAITALL may still come back early (Wine returns what has arrived), so the wait is finished
  // here: all n bytes, or what came before the peer closed, as Windows' own MSG_WAITALL gives.
  int done = 0;
  while (done < n) {
    const int got = ::recv(Native(s), static_cast<char*>(buffer) + done, n - done, MSG_WAITALL);
    if (got == SOCKET_ERROR) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

int SocketPeek(Socket s, void* buffer, int n) noexcept {
  if (!Valid(s) || n <= 0) return -1;
  const int got = ::recv(Native(s), static_cast<char*>(buffer), n, MSG_PEEK);
  return got == SOCKET_ERROR ? Failed() : got;
}

int SocketSend(Socket s, const void* bytes, int n) noexcept {
  if (!Valid(s) || n < 0) return -1;
  const int sent = ::send(Native(s), static_cast<const char*>(bytes), n, 0);
  return sent == SOCKET_ERROR ? Failed() : sent;
}

int SocketReceiveFrom(Socket s, void* buffer, int n, SocketAddress* peer) noexcept {
  if (!Valid(s) || n < 0) return -1;
  sockaddr_storage from{};
  int fromLength = sizeof from;
  const int got =
      ::recvfrom(Native(s), static_cast<char*>(buffer), n, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  // An over-long datagram fails with WSAEMSGSIZE; its sender is still known, as on POSIX.
  const bool tooLong = got == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE;
  if (peer != nullptr && (got != SOCKET_ERROR || tooLong)) {
    std::memcpy(peer->storage, &from, sizeof from);
    peer->length = fromLength;
  }
  return got == SOCKET_ERROR ? -1 : got;
}

int SocketSendTo(Socket s, const void* bytes, int n, const SocketAddress& peer) noexcept {
  if (!Valid(s) || n < 0 || peer.length < 0 || static_cast<std::size_t>(peer.length) > sizeof peer.storage) {
    return -1;
  }
  const int sent = ::sendto(Native(s), static_cast<const char*>(bytes), n, 0,
                            reinterpret_cast<const sockaddr*>(peer.storage), peer.length);
  return sent == SOCKET_ERROR ? -1 : sent;
}

Socket CreateIpv4StreamSocket() noexcept { return win32::CreateSocket(AF_INET, SOCK_STREAM, 0); }

Socket CreateIpv4DatagramSocket() noexcept { return win32::CreateSocket(AF_INET, SOCK_DGRAM, 0); }

bool BindIpv4Any(Socket s, std::uint16_t port) noexcept {
  if (!Valid(s)) return false;
  // The port is held exclusively: otherwise another local program could bind it too with
  // SO_REUSEADDR and take the phones' connections or datagrams. (SO_REUSEADDR is not needed for a
  // restart: Windows binds a listener again past connections in TIME_WAIT without it.)
  const BOOL exclusive = TRUE;
  ::setsockopt(Native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  return ::bind(Native(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool ListenOn(Socket s, int backlog) noexcept { return Valid(s) && ::listen(Native(s), backlog) == 0; }

bool ListenAtSystemMaximum(Socket s) noexcept { return Valid(s) && ::listen(Native(s), SOMAXCONN) == 0; }

Socket AcceptConnection(Socket listener, SocketAddress* peer) noexcept {
  if (!Valid(listener)) return kInvalidSocket;
  sockaddr_storage from{};
  int fromLength = sizeof from;
  const SOCKET accepted = ::accept(Native(listener), reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (accepted == INVALID_SOCKET) return kInvalidSocket;
  if (peer != nullptr) {
    std::memcpy(peer->storage, &from, sizeof from);
    peer->length = fromLength;
  }
  return static_cast<Socket>(accepted);
}

bool SetIdleTimeout(Socket s, std::uint32_t milliseconds) noexcept {
  if (!Valid(s)) return false;
  // Winsock takes the bound as a DWORD count of milliseconds.
  const DWORD wait = milliseconds;
  return ::setsockopt(Native(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait) == 0 &&
         ::setsockopt(Native(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait) == 0;
}

bool SetNonBlocking(Socket s, bool nonBlocking) noexcept {
  u_long mode = nonBlocking ? 1 : 0;
  return Valid(s) && ::ioctlsocket(Native(s), FIONBIO, &mode) == 0;
}

int PollSockets(SocketPoll* sockets, std::size_t count, int timeoutMilliseconds) noexcept {
  constexpr std::size_t kMost = 4096;
  if (count > kMost || (count != 0 && sockets == nullptr)) return -1;
  if (count == 0) {
    // WSAPoll refuses an empty set.
    if (timeoutMilliseconds > 0) ::Sleep(static_cast<DWORD>(timeoutMilliseconds));
    return 0;
  }
  // WSAPoll ignores an invalid socket (and fails a set of only those): it is reported ended at once.
  int invalid = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sockets[i].found = Valid(sockets[i].socket) ? 0u : kSocketEnded;
    invalid += Valid(sockets[i].socket) ? 0 : 1;
  }
  if (invalid != 0) return invalid;
  WSAPOLLFD fds[kMost];
  for (std::size_t i = 0; i < count; ++i) {
    fds[i].fd = Native(sockets[i].socket);
    // Only the normal-data flags: WSAPoll fails the whole call on a flag a socket does not support.
    fds[i].events = static_cast<SHORT>(((sockets[i].wanted & kSocketReadable) != 0 ? POLLRDNORM : 0) |
                                       ((sockets[i].wanted & kSocketWritable) != 0 ? POLLWRNORM : 0));
    fds[i].revents = 0;
  }
  const int ready = ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMilliseconds < 0 ? -1 : timeoutMilliseconds);
  if (ready == SOCKET_ERROR) return -1;
  for (std::size_t i = 0; i < count; ++i) {
    const SHORT got = fds[i].revents;
    sockets[i].found = ((got & POLLRDNORM) != 0 ? kSocketReadable : 0u) |
                       ((got & POLLWRNORM) != 0 ? kSocketWritable : 0u) |
                       ((got & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? kSocketEnded : 0u);
  }
  return ready;
}

Socket OpenWakeUpSocket() noexcept {
  const Socket s = win32::CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (!Valid(s)) return kInvalidSocket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof local;
  if (::bind(Native(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(Native(s), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ::connect(Native(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || !SetNonBlocking(s, true)) {
    ::closesocket(Native(s));
    return kInvalidSocket;
  }
  return s;
}

void SendWakeUp(Socket wakeUp) noexcept {
  // A full queue already holds a wake-up the waiter has not read.
  const char byte = 1;
  if (Valid(wakeUp)) ::send(Native(wakeUp), &byte, 1, 0);
}

void DrainWakeUps(Socket wakeUp) noexcept {
  char bytes[64];
  while (Valid(wakeUp) && ::recv(Native(wakeUp), bytes, sizeof bytes, 0) > 0) {
  }
}

unsigned long LastSocketError() noexcept { return static_cast<unsigned long>(WSAGetLastError()); }

bool SocketShutdown(Socket s) noexcept { return Valid(s) && ::shutdown(Native(s), SD_BOTH) == 0; }

bool SocketClose(Socket s) noexcept { return Valid(s) && ::closesocket(Native(s)) == 0; }

bool InterruptSocket(Socket s) noexcept {
  // Closing a socket makes a blocked accept or recvfrom on it return at once on Winsock.
  if (Valid(s)) ::closesocket(Native(s));
  return true;
}

std::string SocketAddressText(const SocketAddress& address) {
  if (address.length <= 0) return {};
  sockaddr_storage storage{};
  std::memcpy(&storage, address.storage, sizeof storage);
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

std::optional<std::uint32_t> SocketAddressIpv4(const SocketAddress& address) noexcept {
  if (address.length < static_cast<int>(sizeof(sockaddr_in))) return std::nullopt;
  sockaddr_in v4{};
  std::memcpy(&v4, address.storage, sizeof v4);
  if (v4.sin_family != AF_INET) return std::nullopt;
  return ntohl(v4.sin_addr.s_addr);
}

}  // namespace tavrin
