#pragma once
#include <cstdint>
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

// recv: with waitAll the call waits for all n bytes (MSG_WAITALL). Returns the byte count, 0 when
// the peer closed, or -1.
int SocketReceive(Socket s, void* buffer, int n, bool waitAll) noexcept;

// send with flags 0. Returns the byte count accepted or -1.
int SocketSend(Socket s, const void* bytes, int n) noexcept;

// recvfrom with flags 0, filling peer (when given) with the sender. A datagram longer than n bytes
// fails with -1, as on Windows, instead of being cut silently.
int SocketReceiveFrom(Socket s, void* buffer, int n, SocketAddress* peer) noexcept;

// sendto the peer's address (its length field included). Returns the byte count or -1.
int SocketSendTo(Socket s, const void* bytes, int n, const SocketAddress& peer) noexcept;

// shutdown in both directions; wakes a thread blocked on the socket.
bool SocketShutdown(Socket s) noexcept;
bool SocketClose(Socket s) noexcept;

// The address's IP text (inet_ntop) for AF_INET and AF_INET6, without the port; empty for any
// other family, an empty address included.
std::string SocketAddressText(const SocketAddress& address);

}  // namespace tavrin
