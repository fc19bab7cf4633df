#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/sockets.h"

namespace tavrin {

// One of the five process-wide sockets that a server thread owns and StopServers, on LogonUI's
// thread, wakes. The lock orders the owner's close against StopServers' shut-down or close, so a
// socket is closed once and never touched after its number may have been reused.
class SocketSlot {
 public:
  void Store(Socket s) noexcept;
  Socket Load() const noexcept;
  // The owner's close (no-op when StopServers already closed it).
  void Close() noexcept;
  // StopServers on a listening or datagram socket: wakes its thread's accept or recvfrom.
  void Interrupt() noexcept;
  // StopServers on a connection: shuts it down both ways; the owner closes it.
  void ShutDown() noexcept;

 private:
  mutable std::mutex lock_;
  Socket socket_ = kInvalidSocket;
};

// Process-wide state the three server threads share with StopServers.
extern std::atomic<bool> serversRunning;

extern SocketSlot tcpListenSocket;
extern SocketSlot tcpClientSocket;
extern SocketSlot udpSocket;
extern SocketSlot btListenSocket;
extern SocketSlot btClientSocket;

inline constexpr std::uint16_t kServerPort = 4009;
inline constexpr std::uint32_t kThreadStopWaitMilliseconds = 5000;

// A connected peer that stays silent this long ends its connection as a failed receive, so a phone
// that vanished mid-connection, or a host that connects and says nothing, cannot hold the one
// session forever. Long enough for a phone that asks its owner for a fingerprint between messages.
inline constexpr std::uint32_t kPeerIdleTimeoutMilliseconds = 60 * 1000;

// The idle bound in force; tests shorten it to stay fast. The setting is the process's one value
// (platform/test_settings.h), so on Linux a test host shortens it for the module it loaded.
std::uint32_t PeerIdleTimeoutMilliseconds() noexcept;
void SetPeerIdleTimeoutForTesting(std::uint32_t milliseconds) noexcept;

}  // namespace tavrin
