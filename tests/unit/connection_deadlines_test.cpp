// The bound on one peer's connections at once: a peer at its bound makes room by ending its longest
// idle connection that has not proved a pinned certificate; proven connections are kept, and a
// connection whose session has sent its last reply no longer counts, so a phone that reconnects at
// once is not refused while the server finishes its previous session. A proven connection keeps its
// place only while its command is in time or being served, and one phone holds one session.
#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <cstdint>
#include <string>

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
    ConnectionDeadlines deadlines(ServerTimings{60000, 60000, 60000, kHeldConnections, 60000});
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

TEST(ConnectionDeadlines, AProvenConnectionKeepsItsWorkerWhileItsCommandIsInTimeOrServed) {
  struct Case {
    const char* name;
    std::uint32_t commandMilliseconds;
    bool commandReceived;
    bool givesWay;
  };
  // A bound of 0 ms has passed by the time anything asks.
  const Case cases[] = {
      {"proven, its command still in time: holds", 60000, false, false},
      {"proven, silent past the command bound: gives way", 0, false, true},
      {"proven, its command received and served: holds", 0, true, false},
  };
  enum class Way { ThePeersBound, EveryWorkerBusy };
  for (const Case& c : cases) {
    for (Way way : {Way::ThePeersBound, Way::EveryWorkerBusy}) {
      SCOPED_TRACE(std::string(c.name) + (way == Way::ThePeersBound ? ", at the peer's bound" : ", every worker busy"));
      ConnectionDeadlines deadlines(ServerTimings{60000, 60000, 60000, kHeldConnections, c.commandMilliseconds});
      StreamPair proven;
      deadlines.Watch(proven.a, "192.0.2.1");
      deadlines.Served(proven.a);
      deadlines.MessageReceived(proven.a);  // the '2' before the handshake
      deadlines.HandshakeStarted(proven.a);
      deadlines.HandshakeDone(proven.a);
      if (c.commandReceived) deadlines.MessageReceived(proven.a);

      const bool gaveWay =
          way == Way::ThePeersBound ? deadlines.MakeRoomFrom("192.0.2.1", 1) : deadlines.GiveWayLongestIdle();
      EXPECT_EQ(gaveWay, c.givesWay);
      EXPECT_EQ(WasShutDown(proven), c.givesWay);
      deadlines.Forget(proven.a);
    }
  }
}

TEST(ConnectionDeadlines, TheDeadlineThreadEndsAProvenConnectionSilentPastTheCommandBound) {
  ConnectionDeadlines deadlines(ServerTimings{60000, 60000, 60000, kHeldConnections, 200});
  ASSERT_TRUE(deadlines.Start());
  StreamPair served;
  StreamPair silent;
  for (StreamPair* pair : {&served, &silent}) {
    deadlines.Watch(pair->a, "192.0.2.1");
    deadlines.MessageReceived(pair->a);
  }
  deadlines.HandshakeDone(served.a);
  deadlines.MessageReceived(served.a);  // its command, then the server's work
  deadlines.HandshakeDone(silent.a);

  pollfd ended{static_cast<int>(silent.b), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 5000), 1) << "the silent one ends at the command bound";
  EXPECT_FALSE(WasShutDown(served)) << "the one being served is not cut off";
  for (StreamPair* pair : {&served, &silent}) deadlines.Forget(pair->a);
  deadlines.Stop();
}

TEST(ConnectionDeadlines, TheNewestSessionOfAUuidEndsTheOlder) {
  struct Case {
    const char* name;
    const char* newerUuid;
    bool olderEnding;  // the older session sent its last reply
    bool olderShutDown;
    bool newerReportsFirst = false;  // the older's handshake started first, but its proof comes last
  };
  const Case cases[] = {
      {"same uuid: the older ends", "uuid-a", false, true},
      {"same uuid, the older finishing its reply: it finishes", "uuid-a", true, false},
      {"another uuid: both stay", "uuid-b", false, false},
      {"same uuid, the newer's proof reported first: the older still ends", "uuid-a", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionDeadlines deadlines(ServerTimings{60000, 60000, 60000, kHeldConnections, 60000});
    StreamPair older;
    StreamPair newer;
    // From different addresses: the uuid, not the address, ties the sessions together.
    deadlines.Watch(older.a, "192.0.2.1");
    deadlines.Watch(newer.a, "192.0.2.2");
    deadlines.HandshakeStarted(older.a);
    deadlines.HandshakeDone(older.a);
    if (!c.newerReportsFirst) deadlines.SessionProven(older.a, "uuid-a");
    if (c.olderEnding) deadlines.SessionEnding(older.a);
    deadlines.HandshakeStarted(newer.a);
    deadlines.HandshakeDone(newer.a);
    deadlines.SessionProven(newer.a, c.newerUuid);
    if (c.newerReportsFirst) deadlines.SessionProven(older.a, "uuid-a");

    EXPECT_EQ(WasShutDown(older), c.olderShutDown);
    EXPECT_EQ(deadlines.Ended(older.a), c.olderShutDown) << "an ended connection is not served";
    EXPECT_FALSE(WasShutDown(newer)) << "the newest wins";
    EXPECT_FALSE(deadlines.Ended(newer.a));
    for (StreamPair* pair : {&older, &newer}) deadlines.Forget(pair->a);
    EXPECT_TRUE(deadlines.Ended(newer.a)) << "a connection no longer watched has ended";
  }
}

}  // namespace
}  // namespace tavrin::testing
