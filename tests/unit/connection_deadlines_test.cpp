// The bound on one peer's connections at once: a peer at its bound makes room by ending its longest
// idle connection that has not proved a pinned certificate; proven connections are kept, and a
// connection whose session has sent its last reply no longer counts, so a phone that reconnects at
// once is not refused while the server finishes its previous session.
#include <gtest/gtest.h>
#include <poll.h>

#include <array>

#include "servers/connection_deadlines.h"
#include "support/socket_pair.h"

namespace tavrin::testing {
namespace {

// Whether the server's end of the pair was shut down (the peer's end reads end of stream).
bool WasShutDown(const StreamPair& pair) {
  pollfd ready{static_cast<int>(pair.b), POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

TEST(ConnectionDeadlines, APeerAtItsBoundMakesRoomOnlyFromWhatNeedNotStay) {
  enum class Earlier { Idle, Proven, ProvenOneEnding, OtherPeer };
  struct Case {
    const char* name;
    Earlier earlier;    // the peer's two connections before the third
    bool room;          // MakeRoomFrom's answer
    int shutDownIndex;  // the connection it ended, or -1
  };
  const Case cases[] = {
      {"two idle: the longest idle gives way", Earlier::Idle, true, 0},
      {"two proven: both stay, the third is refused", Earlier::Proven, false, -1},
      {"two proven, one ending: room without ending any", Earlier::ProvenOneEnding, true, -1},
      {"another peer's two: room", Earlier::OtherPeer, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionDeadlines deadlines(ServerTimings{60000, 60000, 60000, 60000});
    std::array<StreamPair, 2> earlier;
    const std::string peer = c.earlier == Earlier::OtherPeer ? "192.0.2.9" : "192.0.2.1";
    for (StreamPair& pair : earlier) deadlines.Watch(pair.a, peer);
    if (c.earlier != Earlier::Idle && c.earlier != Earlier::OtherPeer) {
      for (StreamPair& pair : earlier) deadlines.HandshakeDone(pair.a);
    }
    if (c.earlier == Earlier::ProvenOneEnding) deadlines.SessionEnding(earlier[1].a);

    EXPECT_EQ(deadlines.MakeRoomFrom("192.0.2.1", 2), c.room);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(WasShutDown(earlier[i]), i == c.shutDownIndex) << "connection " << i;
    for (StreamPair& pair : earlier) deadlines.Forget(pair.a);
  }
}

}  // namespace
}  // namespace tavrin::testing
