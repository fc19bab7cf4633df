#pragma once
#include <cstdint>

namespace tavrin {

inline constexpr std::uint16_t kServerPort = 4009;

// A connection's deadlines, each counted on the connection as a whole, not per receive, so a peer
// that trickles a byte every few seconds meets them as a silent one does. The connection is shut
// down at the first it misses. A real session comes nowhere near them: its first message follows
// the connect at once and a handshake on loopback or Wi-Fi takes milliseconds. The whole connection
// keeps the 60 s that once bounded each receive, long enough for a phone that asks its owner for a
// fingerprint between messages.
inline constexpr std::uint32_t kFirstMessageMilliseconds = 10 * 1000;     // from accept
inline constexpr std::uint32_t kTlsHandshakeMilliseconds = 10 * 1000;     // from the handshake's start
inline constexpr std::uint32_t kPeerIdleTimeoutMilliseconds = 60 * 1000;  // the whole connection, from accept
// A phone that proved its pinned certificate sends its command at once; one that stays silent past
// this bound holds a worker for nothing, so it gives way and is ended like any idle connection.
inline constexpr std::uint32_t kProvenCommandMilliseconds = 2 * 1000;  // from the handshake's end or the scan reply

// The TCP server's bounds: threads that serve connections side by side (none waits on a peer), and
// connections at once from one peer address, so one peer cannot hold every place. A connection
// beyond its address's bound takes the place of that address's longest-idle one (a phone's fresh
// connection must not be refused because the server has not yet seen its last one close). At most
// kHeldConnections are held at once while they wait for their peers; with all held, the longest-idle
// connection that has not proved a pinned certificate gives way at once to the next.
inline constexpr int kConnectionWorkers = 8;
inline constexpr int kConnectionsPerPeer = 2;
inline constexpr std::uint32_t kHeldConnections = 256;
// How long a worker that has answered a flight waits on that connection for the peer's next one,
// while another worker is idle, before it gives the connection back to the waiting stage: a phone
// on the same link answers within it, and a hand-off to the stage and back costs more than the
// wait.
inline constexpr int kWorkerLingerMilliseconds = 2;

// The limits the servers apply to their peers; tests shorten them to stay fast.
struct ServerTimings {
  std::uint32_t connectionMilliseconds = kPeerIdleTimeoutMilliseconds;
  std::uint32_t firstMessageMilliseconds = kFirstMessageMilliseconds;
  std::uint32_t tlsHandshakeMilliseconds = kTlsHandshakeMilliseconds;
  std::uint32_t heldConnections = kHeldConnections;  // a bound, not a time: tests lower it
  std::uint32_t commandMilliseconds = kProvenCommandMilliseconds;
};

}  // namespace tavrin
