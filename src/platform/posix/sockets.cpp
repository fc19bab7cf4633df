#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace tavrin {

namespace {

std::atomic<int> startupCount{0};

int Fd(Socket s) { return static_cast<int>(s); }

bool Valid(Socket s) { return s != kInvalidSocket && s <= static_cast<Socket>(INT32_MAX); }

int Failed() { return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : -1; }

}  // namespace

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::storage));

bool SocketStartup(int majorVersion, int minorVersion) noexcept {
  // BSD sockets need no start-up; the count mirrors Winsock so callers pair their calls alike.
  if (majorVersion < 1 || minorVersion < 0) return false;
  // OpenSSL writes to sockets without MSG_NOSIGNAL; a phone that went away must make that write
  // fail, as it does on Windows, instead of ending the process with SIGPIPE.
  if (startupCount.fetch_add(1) == 0) ::signal(SIGPIPE, SIG_IGN);
  return true;
}

void SocketCleanup() noexcept {
  int count = startupCount.load();
  while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
  }
}

int SocketReceive(Socket s, void* buffer, int n, bool waitAll) noexcept {
  if (!Valid(s) || n < 0) return -1;
  // Winsock returns at once from a receive of zero bytes; Linux would wait for at least one byte to
  // arrive (and then take none of it).
  if (n == 0) return 0;
  for (;;) {
    const ssize_t got = ::recv(Fd(s), buffer, static_cast<std::size_t>(n), waitAll ? MSG_WAITALL : 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? Failed() : static_cast<int>(got);
  }
}

int SocketPeek(Socket s, void* buffer, int n) noexcept {
  if (!Valid(s) || n <= 0) return -1;
  for (;;) {
    const ssize_t got = ::recv(Fd(s), buffer, static_cast<std::size_t>(n), MSG_PEEK);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? Failed() : static_cast<int>(got);
  }
}

int SocketSend(Socket s, const void* bytes, int n) noexcept {
  if (!Valid(s) || n < 0) return -1;
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away must give an error, not kill LogonUI with SIGPIPE.
    const ssize_t sent = ::send(Fd(s), bytes, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent < 0 ? Failed() : static_cast<int>(sent);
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
    // A socket shut down under a waiting recvfrom returns 0 with no sender: that is no datagram.
    if (got == 0 && fromLength == 0) return -1;
    return static_cast<int>(got);
  }
}

int SocketSendTo(Socket s, const void* bytes, int n, const SocketAddress& peer) noexcept {
  if (!Valid(s) || n < 0 || peer.length < 0 || static_cast<std::size_t>(peer.length) > sizeof peer.storage) {
    return -1;
  }
  for (;;) {
    const ssize_t sent = ::sendto(Fd(s), bytes, static_cast<std::size_t>(n), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(peer.storage), static_cast<socklen_t>(peer.length));
    if (sent < 0 && errno == EINTR) continue;
    return sent < 0 ? -1 : static_cast<int>(sent);
  }
}

Socket CreateIpv4StreamSocket() noexcept {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kInvalidSocket : static_cast<Socket>(fd);
}

Socket CreateIpv4DatagramSocket() noexcept {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kInvalidSocket : static_cast<Socket>(fd);
}

bool BindIpv4Any(Socket s, std::uint16_t port) noexcept {
  if (!Valid(s)) return false;
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (::getsockopt(Fd(s), SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM) {
    // Lets a restarted server bind while old connections sit in TIME_WAIT, as Windows does. For
    // UDP it would let two sockets share the port, so datagram sockets go without.
    const int on = 1;
    ::setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  return ::bind(Fd(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool ListenOn(Socket s, int backlog) noexcept { return Valid(s) && ::listen(Fd(s), backlog) == 0; }

bool ListenAtSystemMaximum(Socket s) noexcept { return Valid(s) && ::listen(Fd(s), SOMAXCONN) == 0; }

Socket AcceptConnection(Socket listener, SocketAddress* peer) noexcept {
  if (!Valid(listener)) return kInvalidSocket;
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  for (;;) {
    const int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) return kInvalidSocket;
    if (peer != nullptr) {
      std::memcpy(peer->storage, &from, sizeof from);
      peer->length = static_cast<int>(fromLength);
    }
    return static_cast<Socket>(fd);
  }
}

bool SetIdleTimeout(Socket s, std::uint32_t milliseconds) noexcept {
  if (!Valid(s)) return false;
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return ::setsockopt(Fd(s), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
         ::setsockopt(Fd(s), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0;
}

bool SetNonBlocking(Socket s, bool nonBlocking) noexcept {
  if (!Valid(s)) return false;
  // One call, where reading the flags and writing them back takes two.
  int on = nonBlocking ? 1 : 0;
  return ::ioctl(Fd(s), FIONBIO, &on) == 0;
}

int PollSockets(SocketPoll* sockets, std::size_t count, int timeoutMilliseconds) noexcept {
  constexpr std::size_t kMost = 4096;
  if (count > kMost || (count != 0 && sockets == nullptr)) return -1;
  pollfd fds[kMost];
  for (std::size_t i = 0; i < count; ++i) {
    // A negative descriptor is skipped by poll; an invalid socket must report ended instead.
    fds[i].fd = Valid(sockets[i].socket) ? Fd(sockets[i].socket) : INT32_MAX;
    fds[i].events = static_cast<short>(((sockets[i].wanted & kSocketReadable) != 0 ? POLLIN : 0) |
                                       ((sockets[i].wanted & kSocketWritable) != 0 ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  const int ready = ::poll(fds, static_cast<nfds_t>(count), timeoutMilliseconds < 0 ? -1 : timeoutMilliseconds);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  for (std::size_t i = 0; i < count; ++i) {
    const short got = fds[i].revents;
    sockets[i].found = ((got & POLLIN) != 0 ? kSocketReadable : 0u) | ((got & POLLOUT) != 0 ? kSocketWritable : 0u) |
                       ((got & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? kSocketEnded : 0u);
  }
  return ready;
}

Socket OpenWakeUpSocket() noexcept {
  // An eventfd rather than the loopback datagram socket Winsock needs: a wake-up costs no trip
  // through the network stack, and one read takes every wake-up sent so far.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? kInvalidSocket : static_cast<Socket>(fd);
}

void SendWakeUp(Socket wakeUp) noexcept {
  // A full counter already holds a wake-up the waiter has not read.
  const std::uint64_t one = 1;
  if (Valid(wakeUp)) {
    [[maybe_unused]] const ssize_t written = ::write(Fd(wakeUp), &one, sizeof one);
  }
}

void DrainWakeUps(Socket wakeUp) noexcept {
  std::uint64_t count = 0;
  if (Valid(wakeUp)) {
    [[maybe_unused]] const ssize_t got = ::read(Fd(wakeUp), &count, sizeof count);
  }
}

unsigned long LastSocketError() noexcept { return static_cast<unsigned long>(errno); }

bool SocketShutdown(Socket s) noexcept { return Valid(s) && ::shutdown(Fd(s), SHUT_RDWR) == 0; }

bool SocketClose(Socket s) noexcept { return Valid(s) && ::close(Fd(s)) == 0; }

bool InterruptSocket(Socket s) noexcept {
  // Closing a descriptor does not wake another thread blocked on it on Linux, and would let the
  // number be reused under it; shutting it down wakes listeners and datagram sockets too.
  if (Valid(s)) ::shutdown(Fd(s), SHUT_RDWR);
  return false;
}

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

std::optional<std::uint32_t> SocketAddressIpv4(const SocketAddress& address) noexcept {
  if (address.length < static_cast<int>(sizeof(sockaddr_in))) return std::nullopt;
  sockaddr_in v4{};
  std::memcpy(&v4, address.storage, sizeof v4);
  if (v4.sin_family != AF_INET) return std::nullopt;
  return ntohl(v4.sin_addr.s_addr);
}

}  // namespace tavrin
