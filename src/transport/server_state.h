#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sockets.h"

namespace tavrin {

// Process-wide state the three server threads share with StopServers on LogonUI's thread.
// Each socket slot is written by its owner thread; StopServers closes or shuts it down to wake
// that thread out of accept, recv or recvfrom.
extern std::atomic<bool> serversRunning;

extern std::atomic<Socket> tcpListenSocket;
extern std::atomic<Socket> tcpClientSocket;
extern std::atomic<Socket> udpSocket;
extern std::atomic<Socket> btListenSocket;
extern std::atomic<Socket> btClientSocket;

inline constexpr std::uint16_t kServerPort = 4009;
inline constexpr std::uint32_t kThreadStopWaitMilliseconds = 5000;

// A connected peer that stays silent this long ends its connection as a failed receive, so a phone
// that vanished mid-connection, or a host that connects and says nothing, cannot hold the one
// session forever. Long enough for a phone that asks its owner for a fingerprint between messages.
inline constexpr std::uint32_t kPeerIdleTimeoutMilliseconds = 60 * 1000;

// The idle bound in force; tests shorten it to stay fast.
std::uint32_t PeerIdleTimeoutMilliseconds() noexcept;
void SetPeerIdleTimeoutForTesting(std::uint32_t milliseconds) noexcept;

// Closes the slot's socket and puts kInvalidSocket back, if the slot still held it.
void CloseSlot(std::atomic<Socket>& slot) noexcept;

}  // namespace tavrin
