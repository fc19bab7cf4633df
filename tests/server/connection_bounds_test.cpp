// What other peers cannot take from the owner's phone: the workers that serve connections side by
// side, the bound per peer address, and the way a new connection gets held when the server holds
// all it may (each connection's deadlines are in connection_deadlines_test.cpp; peers that never
// finish a request in waiting_peers_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_codes.h"
#include "handoff/account_hand_off.h"
#include "server/peer_connection.h"
#include "server/server_fixture.h"

namespace tavrin::testing {
namespace {

using std::chrono::milliseconds;

constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kUuidStranger[] = "5d3a6c1e-7b2f-4e8a-9c41-2f6e8d0b7a13";

// Deadlines far beyond the test, so only the bounds on connections and peers close a connection.
class Workers : public ServerFixture {
 protected:
  void SetUp() override {
    timings = ServerTimings{30000, 30000, 30000, heldConnections, 30000};
    ServerFixture::SetUp();
  }
  std::uint32_t heldConnections = kHeldConnections;
  void Pair(const Phone& phone, int address) {
    PeerConnection pairing(address);
    ASSERT_TRUE(pairing.Connected());
    ASSERT_EQ(pairing.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}}), 0);
  }
  // A session from address that proves phone's pinned certificate and then says nothing.
  std::unique_ptr<PeerConnection> ProvenSession(const Phone& phone, int address) {
    auto session = std::make_unique<PeerConnection>(address);
    EXPECT_EQ(session->Ask({{"command", "2"}, {"uuid", phone.uuid}}), 0);
    EXPECT_TRUE(session->StartTls(phone.identity));
    return session;
  }
  std::int32_t Check(PeerConnection& session, const Phone& phone) {
    return session.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", phone.authKey}});
  }
  Phone alice{kUuidA};
  Phone stranger{kUuidStranger};
};

TEST_F(Workers, AThirdConnectionFromOneAddressTakesThePlaceOfItsLongestIdle) {
  // Each accepted before the next connects, so their idle times are in that order.
  PeerConnection first(2);
  ASSERT_TRUE(WaitForAccepted(1));
  PeerConnection second(2);
  ASSERT_TRUE(WaitForAccepted(2));
  PeerConnection third(2);
  ASSERT_TRUE(first.Connected() && second.Connected() && third.Connected());
  EXPECT_EQ(third.Ask({{"command", "9"}}), 1002);
  EXPECT_TRUE(ClosedWithin(first.fd(), milliseconds(2000)));
  EXPECT_FALSE(ClosedWithin(second.fd(), milliseconds(100))) << "two at once from one address";
  PeerConnection other(3);
  EXPECT_EQ(other.Ask({{"command", "9"}}), 1002) << "another address is served beside them";
}

// The server holds as many connections as there are workers, so a few connections fill it.
class FullServer : public Workers {
 protected:
  void SetUp() override {
    heldConnections = kConnectionWorkers;
    Workers::SetUp();
  }
};

TEST_F(FullServer, TheLongestIdleUnprovenConnectionGivesWayAtOnce) {
  Pair(alice, 1);
  // The oldest connection proved alice's pinned certificate; seven silent ones came after it.
  PeerConnection proven(1);
  ASSERT_EQ(proven.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
  ASSERT_TRUE(proven.StartTls(alice.identity));
  // The phone's side of the handshake may end before the server's: once the server answers a
  // request under TLS, it has seen the proof.
  ASSERT_EQ(proven.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}), 0);
  std::vector<std::unique_ptr<PeerConnection>> silent;
  std::size_t accepted = AcceptedConnections();
  for (int address = 2; address < 2 + kConnectionWorkers - 1; ++address) {
    silent.push_back(std::make_unique<PeerConnection>(address));
    ASSERT_TRUE(silent.back()->Connected());
    ASSERT_TRUE(WaitForAccepted(++accepted)) << "accepted in turn, so the first is idle longest";
  }
  // Every place is held now.

  PeerConnection owner(20);
  EXPECT_EQ(owner.Ask({{"command", "9"}}), 1002) << "served at once, long before any deadline";
  EXPECT_TRUE(ClosedWithin(silent.front()->fd(), milliseconds(1000))) << "the longest idle gave way";
  for (std::size_t i = 1; i < silent.size(); ++i) {
    EXPECT_FALSE(ClosedWithin(silent[i]->fd(), milliseconds(10))) << "silent connection " << i;
  }
  EXPECT_EQ(proven.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}), 1301)
      << "the proven connection kept its place";
}

TEST_F(Workers, ASecondSessionOfOnePhoneEndsTheFirst) {
  Pair(alice, 1);
  auto first = ProvenSession(alice, 1);
  auto second = ProvenSession(alice, 2);
  EXPECT_TRUE(ClosedWithin(first->fd(), milliseconds(2000))) << "the older session of the uuid ended";
  EXPECT_EQ(Check(*second, alice), 1301) << "the newest is served";
}

// One paired stranger opens two silent proven sessions from each of four addresses, one worker each
// until now: each new one ends the stranger's older, so the owner's phone still finds a worker.
TEST_F(Workers, SilentProvenSessionsOfAStrangerFromFourAddressesLeaveTheOwnerServed) {
  Pair(alice, 1);
  Pair(stranger, 2);
  std::vector<std::unique_ptr<PeerConnection>> held;
  for (int address = 2; address < 6; ++address) {
    for (int i = 0; i < 2; ++i) held.push_back(ProvenSession(stranger, address));
  }
  for (std::size_t i = 0; i + 1 < held.size(); ++i) {
    EXPECT_TRUE(ClosedWithin(held[i]->fd(), milliseconds(2000))) << "stranger's session " << i;
  }
  auto owner = ProvenSession(alice, 1);
  EXPECT_EQ(Check(*owner, alice), 1301) << "the owner's session is served";
}

TEST_F(Workers, StopEndsEveryWorker) {
  std::vector<std::unique_ptr<PeerConnection>> held;
  for (int address = 2; address < 2 + kConnectionWorkers + 2; ++address) {
    held.push_back(std::make_unique<PeerConnection>(address));
    ASSERT_TRUE(held.back()->Connected());
  }
  ::send(held.back()->fd(), "\x03", 1, MSG_NOSIGNAL);  // one mid-message
  ASSERT_TRUE(WaitForAccepted(held.size())) << "every connection held";
  host->StopServers();
  host->WaitForThreads();
  EXPECT_NE(LogText("tcp").find("Returning from TCP thread"), std::string::npos) << "the workers ended";
  EXPECT_EQ(LogText("main").find("Warning!"), std::string::npos) << LogText("main");
  for (const auto& connection : held) EXPECT_TRUE(ClosedWithin(connection->fd(), milliseconds(1000)));
}

// Phones from several addresses at once, each pairing, registering and unlocking, so the store and
// the hand-off are used from several workers at the same time (the ThreadSanitizer build runs this).
TEST_F(Workers, SeveralPhonesServedAtOnceShareTheStoreAndTheHandOff) {
  constexpr int kPhones = 6;
  constexpr int kUnlocks = 4;
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < kPhones; ++i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "3b241101-e2bb-4255-8caf-4136c566a96%d", i);
    phones.push_back(std::make_unique<Phone>(uuid));
    phones.back()->authKey = std::string(32, static_cast<char>('a' + i));  // each phone its own record
  }
  std::vector<std::vector<std::int32_t>> codes(kPhones);
  // LogonUI's part: each hand-off is taken and logs on, which frees the one place for the next.
  std::atomic<bool> phonesDone{false};
  std::atomic<int> logons{0};
  std::thread logonUi([&] {
    AccountHandOff& handOff = host->HandOff();
    while (!phonesDone.load()) {
      const HandOffSnapshot snapshot = handOff.Snapshot();
      if (snapshot.credentialsReady && handOff.Take(snapshot.number)) {
        handOff.ReportLogon(snapshot.number, true);
        logons.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kPhones; ++i) {
    threads.emplace_back([&, i] {
      const Phone& phone = *phones[static_cast<std::size_t>(i)];
      std::vector<std::int32_t>& mine = codes[static_cast<std::size_t>(i)];
      const int address = 2 + i;
      const std::string account = Utf16("CORP\\user" + std::to_string(i));
      {
        PeerConnection pairing(address);
        mine.push_back(pairing.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}}));
      }
      const auto secure = [&](PeerConnection& connection) {
        return connection.Ask({{"command", "2"}, {"uuid", phone.uuid}}) == 0 && connection.StartTls(phone.identity);
      };
      {
        PeerConnection registering(address);
        mine.push_back(secure(registering) ? registering.Ask({{"command", "3"},
                                                              {"compMngCommand", "3"},
                                                              {"authKey", phone.authKey},
                                                              {"newAccount", account},
                                                              {"password", Utf16("pw")}})
                                           : -1);
      }
      for (int u = 0; u < kUnlocks; ++u) {
        PeerConnection unlocking(address);
        mine.push_back(
            secure(unlocking)
                ? unlocking.Ask(
                      {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", phone.authKey}, {"account", account}})
                : -1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  phonesDone = true;
  logonUi.join();
  // Every phone pairs and registers; an unlock either is handed over or, while another one waits
  // for its logon, is refused as an unknown account is.
  int unlocked = 0;
  for (int i = 0; i < kPhones; ++i) {
    const std::vector<std::int32_t>& mine = codes[static_cast<std::size_t>(i)];
    ASSERT_EQ(mine.size(), static_cast<std::size_t>(2 + kUnlocks)) << "phone " << i;
    EXPECT_EQ(mine[0], 0) << "phone " << i << " pairing";
    EXPECT_EQ(mine[1], 0) << "phone " << i << " registering";
    for (std::size_t u = 2; u < mine.size(); ++u) {
      EXPECT_TRUE(mine[u] == 0 || mine[u] == WireValue(CommandCode::AccountCommandFailed))
          << "phone " << i << ": " << mine[u];
      if (mine[u] == 0) ++unlocked;
    }
  }
  EXPECT_GE(unlocked, 1);
  EXPECT_LE(logons.load(), unlocked);
  EXPECT_GE(receiver.calls.load(), 1);
  EXPECT_LE(receiver.calls.load(), unlocked);
}

}  // namespace
}  // namespace tavrin::testing
