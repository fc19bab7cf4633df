#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

// A socket handle as Winsock's SOCKET is: an unsigned pointer-sized number. On POSIX it holds the
// file descriptor.
using Socket = std::uintptr_t;
inline constexpr Socket kInvalidSocket = ~Socket{0};

// An opaque socket address big enough for any family (sockaddr_storage), with the length that
// recvfrom filled in or sendto is to use.
struct SocketAddress {
  alignas(8) unsigned char storage[128] = {};
  int length = 0;
};

// Counted start-up and clean-up of the socket library (WSAStartup / WSACleanup). Each successful
// start-up is matched by one clean-up.
bool SocketStartup(int majorVersion, int minorVersion) noexcept;
void SocketCleanup() noexcept;

// What SocketReceive, SocketPeek and SocketSend return on a non-blocking socket that has nothing to
// give or no room now; on a blocking one it is a receive or send time-out, a failure like -1.
inline constexpr int kSocketWouldBlock = -2;

// recv: with waitAll the call waits for all n bytes (MSG_WAITALL; never on a non-blocking socket).
// Returns the byte count, 0 when the peer closed, kSocketWouldBlock, or -1. A receive of 0 bytes
// returns 0 at once, as Winsock's does.
int SocketReceive(Socket s, void* buffer, int n, bool waitAll) noexcept;

// recv with MSG_PEEK: copies up to n bytes that have arrived, waiting for at least one, and leaves
// them in the socket for the next receive. Returns the byte count, 0 when the peer closed,
// kSocketWouldBlock, or -1.
int SocketPeek(Socket s, void* buffer, int n) noexcept;

// send with flags 0. Returns the byte count accepted, kSocketWouldBlock, or -1.
int SocketSend(Socket s, const void* bytes, int n) noexcept;

// recvfrom with flags 0, filling peer (when given) with the sender. A datagram longer than n bytes
// fails with -1, as on Windows, instead of being cut silently.
int SocketReceiveFrom(Socket s, void* buffer, int n, SocketAddress* peer) noexcept;

// sendto the peer's address (its length field included). Returns the byte count or -1.
int SocketSendTo(Socket s, const void* bytes, int n, const SocketAddress& peer) noexcept;

// An IPv4 stream or datagram socket (AF_INET, protocol 0), not inherited by child processes.
// kInvalidSocket on failure.
Socket CreateIpv4StreamSocket() noexcept;
Socket CreateIpv4DatagramSocket() noexcept;

// Binds to the port on all IPv4 addresses (INADDR_ANY). Stream listeners may rebind a port whose
// last connections linger in TIME_WAIT, as Windows allows; a port in use by a live socket still
// fails. On Windows the port is held exclusively (SO_EXCLUSIVEADDRUSE): no other socket can bind it
// too, not even one that asks to share the address.
bool BindIpv4Any(Socket s, std::uint16_t port) noexcept;
bool ListenOn(Socket s, int backlog) noexcept;
// listen with the largest backlog the system allows (SOMAXCONN), so a burst of connections waits
// in the queue instead of being refused.
bool ListenAtSystemMaximum(Socket s) noexcept;

// accept, filling peer (when given) with the connecting address. kInvalidSocket on failure.
Socket AcceptConnection(Socket listener, SocketAddress* peer) noexcept;

// Bounds every later receive and send on a connected socket: a peer silent for that long makes the
// call fail as a closed connection would. 0 removes the bound.
bool SetIdleTimeout(Socket s, std::uint32_t milliseconds) noexcept;

// Non-blocking mode (O_NONBLOCK / FIONBIO): a receive, send or accept that would wait returns at
// once instead.
bool SetNonBlocking(Socket s, bool nonBlocking) noexcept;

// What a poll waits for on a socket (readable, writable) and what it found; ended is always
// reported: the connection hung up or failed, or the socket is not valid, so a read or write now
// returns at once.
inline constexpr unsigned kSocketReadable = 1;
inline constexpr unsigned kSocketWritable = 2;
inline constexpr unsigned kSocketEnded = 4;
struct SocketPoll {
  Socket socket = kInvalidSocket;
  unsigned wanted = 0;
  unsigned found = 0;
};
// poll / WSAPoll over count sockets for up to timeoutMilliseconds (negative: no bound). Returns how
// many found something, 0 on time-out (or a signal), -1 on failure.
int PollSockets(SocketPoll* sockets, std::size_t count, int timeoutMilliseconds) noexcept;

// A wake-up for a thread waiting in PollSockets, which another thread makes readable with
// SendWakeUp: on Windows a non-blocking loopback UDP socket connected to itself, on POSIX an eventfd.
// Closed with SocketClose. kInvalidSocket on failure.
Socket OpenWakeUpSocket() noexcept;
void SendWakeUp(Socket wakeUp) noexcept;
// Reads every wake-up sent so far.
void DrainWakeUps(Socket wakeUp) noexcept;

// The platform's last socket error code (WSAGetLastError / errno), for log lines.
unsigned long LastSocketError() noexcept;

// shutdown in both directions; wakes a thread blocked on the socket.
bool SocketShutdown(Socket s) noexcept;
bool SocketClose(Socket s) noexcept;

// Wakes a thread blocked on s in accept or recvfrom, from another thread. Winsock does this by
// closing the socket (true: s is closed now); POSIX by shutting it down, leaving the close to the
// socket's owner (false: s is still open).
bool InterruptSocket(Socket s) noexcept;

// The address's IP text (inet_ntop) for AF_INET and AF_INET6, without the port; empty for any
// other family, an empty address included.
std::string SocketAddressText(const SocketAddress& address);

// The IPv4 address of an AF_INET address, in host order (127.0.0.1 is 0x7F000001). Nothing for
// any other family: an IPv6 address is not IPv4, an IPv4-mapped one included (the servers bind
// IPv4 only, so a peer of another family is one they must not trust to be what it seems).
std::optional<std::uint32_t> SocketAddressIpv4(const SocketAddress& address) noexcept;

}  // namespace tavrin
