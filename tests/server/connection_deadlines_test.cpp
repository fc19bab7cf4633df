// Each connection's deadlines, over TCP and Bluetooth: the whole connection, its first message, its
// TLS handshake and the command a proven peer owes (after the handshake, and after each reply that
// does not end its session) are bounded, whatever a peer trickles.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/peer_connection.h"
#include "server/server_fixture.h"

namespace tavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Deadlines short enough to wait out: the whole connection 2.5 s, its first message and a TLS
// handshake 0.5 s each, a proven peer's command 1 s.
constexpr ServerTimings kShortDeadlines{2500, 500, 500, kHeldConnections, 1000};
// The same with a first message bound of 2.4 s, so the command bound that follows a Bluetooth scan
// reply comes first.
constexpr ServerTimings kCommandBoundFirst{2500, 2400, 500, kHeldConnections, 1000};

enum class Transport { Tcp, Bluetooth };
enum class Peer {
  Silent,                  // says nothing
  TrickledRequest,         // a pairing request, one byte every 100 ms
  StalledHandshake,        // '2', then nothing
  TrickledHello,           // '2', then a TLS record one byte every 100 ms
  PairingEvery300,         // complete pairing requests, one every 300 ms
  ProvenSilent,            // '2' and the TLS handshake with the pinned certificate, then nothing
  ProvenSilentAfterReply,  // the same, then a pairing request under TLS, then nothing
};
struct DeadlineCase {
  const char* label;
  Transport transport;
  Peer peer;
  long long closedAfterMs;   // not before: the deadline that applies, less a margin
  long long closedBeforeMs;  // and well before the next bound
  ServerTimings timings = kShortDeadlines;
};

class Deadlines : public ServerFixture, public ::testing::WithParamInterface<DeadlineCase> {
 protected:
  void SetUp() override {
    timings = GetParam().timings;
    ServerFixture::SetUp();
  }
  Phone alice{kUuidA};
};

TEST_P(Deadlines, CloseTheConnectionWhateverThePeerTrickles) {
  const DeadlineCase& c = GetParam();
  {
    TestPhone pairing;
    ASSERT_TRUE(pairing.ConnectTcp());
    ASSERT_EQ(pairing.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}), 0);
  }
  TestPhone phone;
  if (c.transport == Transport::Tcp) {
    ASSERT_TRUE(phone.ConnectTcp());
  } else {
    ASSERT_TRUE(phone.ConnectUnix((folder.path() / "radio" / "rfcomm-1").string()));
    ASSERT_TRUE(phone.Receive()) << "the scan reply";
  }
  const bool handshake = c.peer == Peer::StalledHandshake || c.peer == Peer::TrickledHello;
  const bool proven = c.peer == Peer::ProvenSilent || c.peer == Peer::ProvenSilentAfterReply;
  if (handshake || proven) {
    ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
  }
  if (proven) {
    ASSERT_TRUE(phone.StartTls(&alice.identity));
  }
  if (c.peer == Peer::ProvenSilentAfterReply) {
    ASSERT_EQ(phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}), 0);
  }
  const std::string trickled =
      c.peer == Peer::TrickledHello
          ? std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\0')
          : phone::EncodedRequest({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}});
  const bool trickles = c.peer == Peer::TrickledRequest || c.peer == Peer::TrickledHello;

  const auto start = Clock::now();
  std::size_t sent = 0;
  auto next = start;
  bool closed = false;
  while (!closed && MillisecondsSince(start) < c.closedBeforeMs + 2000) {
    if (Clock::now() >= next && (trickles || c.peer == Peer::PairingEvery300)) {
      if (trickles) {
        closed = ::send(phone.fd(), trickled.data() + sent++ % trickled.size(), 1, MSG_NOSIGNAL) != 1;
        next += milliseconds(100);
      } else {
        closed = phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}) != 0;
        next += milliseconds(300);
      }
    }
    if (!closed) closed = ClosedWithin(phone.fd(), milliseconds(20));
  }
  const long long elapsed = MillisecondsSince(start);
  ASSERT_TRUE(closed) << "still open after " << elapsed << " ms";
  EXPECT_GE(elapsed, c.closedAfterMs);
  EXPECT_LT(elapsed, c.closedBeforeMs);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Deadlines,
    ::testing::Values(
        DeadlineCase{"silent", Transport::Tcp, Peer::Silent, 400, 1500},
        DeadlineCase{"trickled_request", Transport::Tcp, Peer::TrickledRequest, 400, 1500},
        DeadlineCase{"stalled_handshake", Transport::Tcp, Peer::StalledHandshake, 400, 1500},
        DeadlineCase{"trickled_hello", Transport::Tcp, Peer::TrickledHello, 400, 1500},
        DeadlineCase{"pairing_every_300_ms", Transport::Tcp, Peer::PairingEvery300, 2000, 3500},
        DeadlineCase{"proven_silent", Transport::Tcp, Peer::ProvenSilent, 900, 2000},
        DeadlineCase{"proven_silent_after_a_reply", Transport::Tcp, Peer::ProvenSilentAfterReply, 900, 2000},
        DeadlineCase{"bluetooth_silent", Transport::Bluetooth, Peer::Silent, 400, 1500},
        DeadlineCase{"bluetooth_silent_after_the_scan_reply", Transport::Bluetooth, Peer::Silent, 900, 2000,
                     kCommandBoundFirst},
        DeadlineCase{"bluetooth_trickled_request", Transport::Bluetooth, Peer::TrickledRequest, 400, 1500},
        DeadlineCase{"bluetooth_pairing_every_300_ms", Transport::Bluetooth, Peer::PairingEvery300, 2000, 3500}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace tavrin::testing
