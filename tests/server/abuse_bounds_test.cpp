// What a hostile peer on the network can make the PC do, bounded: unlocks one at a time and none
// for an account that waits after a failed logon, unpairing over Bluetooth that touches no device
// folder, and discovery answered only a few times a second per source.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "discovery/discovery_budget.h"
#include "server/server_fixture.h"

namespace tavrin::testing {
namespace {

constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kUuidB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kPassword[] = "hunter2-correct-horse";

// The servers with a hand-off clock the test moves by hand.
class AbuseBounds : public ServerFixture {
 protected:
  void SetUp() override {
    startServers = false;
    ServerFixture::SetUp();
    host = std::make_unique<ServerHost>(
        &receiver, std::make_unique<CredentialStore>(), RealServerProcedures(), timings,
        [this] { return epoch + std::chrono::milliseconds(elapsed.load()); }, moduleSettings);
    receiver.host = host.get();
    host->StartServers();
  }

  void Advance(std::chrono::milliseconds step) { elapsed += step.count(); }

  std::int32_t Pair(const Phone& phone) {
    TestPhone connection;
    EXPECT_TRUE(connection.ConnectTcp());
    return connection.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}});
  }

  // One account command over TLS on a connection of its own; its errorCode.
  std::int32_t Account(const Phone& phone, std::vector<std::pair<std::string, std::string>> fields) {
    TestPhone connection;
    EXPECT_TRUE(connection.ConnectTcp());
    EXPECT_EQ(connection.Ask({{"command", "2"}, {"uuid", phone.uuid}}), 0);
    const SslPtr<X509> pc = PcCertificate();
    EXPECT_TRUE(connection.StartTls(&phone.identity, pc.get()));
    fields.insert(fields.begin(), {{"command", "3"}, {"authKey", phone.authKey}});
    const std::int32_t code = connection.Ask(fields);
    // The connection ends after the hand-off that follows the reply.
    EXPECT_TRUE(connection.ServerClosed());
    return code;
  }

  std::int32_t Unlock(const char* account) {
    return Account(alice, {{"compMngCommand", "6"}, {"account", Utf16(account)}});
  }

  // LogonUI's part: the tile takes the latest hand-off's password and reports its logon.
  void LogOn(bool succeeded) {
    AccountHandOff& handOff = host->HandOff();
    const std::uint64_t number = handOff.Snapshot().number;
    ASSERT_TRUE(handOff.Take(number).has_value());
    handOff.ReportLogon(number, succeeded);
  }

  const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  std::atomic<long long> elapsed{0};
  Phone alice{kUuidA};
};

TEST_F(AbuseBounds, UnlocksAreHandedOverOneAtATimeAndWaitAfterAFailedLogon) {
  ASSERT_EQ(Pair(alice), 0);
  for (const char* account : {"CORP\\alice", "CORP\\bob"}) {
    ASSERT_EQ(Account(alice, {{"compMngCommand", "3"}, {"newAccount", Utf16(account)}, {"password", Utf16(kPassword)}}),
              0);
  }

  ASSERT_EQ(Unlock("CORP\\alice"), 0);
  EXPECT_EQ(Unlock("CORP\\bob"), 1301) << "alice's hand-off is not logged on yet";
  EXPECT_EQ(host->HandOff().Snapshot().userName, WideString(u"alice")) << "and stays as it was";
  LogOn(false);

  EXPECT_EQ(Unlock("CORP\\alice"), 1301) << "alice waits after her failed logon";
  EXPECT_EQ(Unlock("CORP\\ALICE"), 1301) << "in any case";
  ASSERT_EQ(Unlock("CORP\\bob"), 0) << "another account does not wait";
  LogOn(true);

  Advance(kFirstLogonBackOff - std::chrono::milliseconds(1));
  EXPECT_EQ(Unlock("CORP\\alice"), 1301);
  Advance(std::chrono::milliseconds(1));
  ASSERT_EQ(Unlock("CORP\\alice"), 0) << "her first wait is over";
  LogOn(true);
  ASSERT_EQ(Unlock("CORP\\alice"), 0) << "a successful logon ends her waiting";

  const std::string log = LogText("tcp");
  EXPECT_NE(log.find("Unlock refused: another unlock is not yet logged on"), std::string::npos) << log;
  EXPECT_NE(log.find("Unlock refused: the account's last logon failed; it may be unlocked again in 5 s"),
            std::string::npos)
      << log;
  for (const std::string& secret : {std::string(kPassword), Utf16(kPassword)}) {
    for (const char* channel : {"tcp", "main", "bt"}) {
      EXPECT_EQ(LogText(channel).find(secret), std::string::npos) << channel;
    }
  }
}

TEST_F(AbuseBounds, UnpairingOverBluetoothDeletesTheRecordAndNoDeviceFolder) {
  Phone bob{kUuidB};
  ASSERT_EQ(Pair(alice), 0);
  ASSERT_EQ(Pair(bob), 0);
  const auto radio = folder.path() / "radio";
  for (int i = 0; i < 1000 && !std::filesystem::exists(radio / "service-1.json"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Bluetooth proves no uuid: a peer naming bob, or itself, unpairs neither.
  for (const char* named : {kUuidB, kUuidA}) {
    TestPhone peer;
    ASSERT_TRUE(peer.ConnectUnix((radio / "rfcomm-1").string()));
    ASSERT_TRUE(peer.Receive()) << "the scan reply";
    ASSERT_EQ(peer.Ask({{"command", "3"},
                        {"compMngCommand", "3"},
                        {"authKey", alice.authKey},
                        {"newAccount", Utf16("alice")},
                        {"password", Utf16("pw")}}),
              0);
    peer.Close();
    TestPhone unpair;
    ASSERT_TRUE(unpair.ConnectUnix((radio / "rfcomm-1").string()));
    ASSERT_TRUE(unpair.Receive()) << "the scan reply";
    EXPECT_EQ(unpair.Ask({{"command", "3"}, {"compMngCommand", "7"}, {"authKey", alice.authKey}, {"uuid", named}}), 0);
    for (const char* uuid : {kUuidA, kUuidB}) {
      EXPECT_TRUE(std::filesystem::exists(folder.path() / "Tavrin" / "devices" / uuid / "certificate.pem"))
          << uuid << " after a '7' naming " << named;
    }
  }
  EXPECT_EQ(Account(alice, {{"compMngCommand", "2"}}), 1301) << "the key's record is gone";
  EXPECT_EQ(Pair(bob), 0) << "bob pairs again with the certificate pinned for him";
}

// A datagram socket bound to a loopback address of its own (127.0.0.x), as a sender on the LAN.
struct DatagramSender {
  explicit DatagramSender(const char* address) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;
  ~DatagramSender() { ::close(fd); }

  bool Send() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4009);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd, "tavrin", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 6;
  }

  // Replies that arrive within a moment after the last one.
  int Replies() const {
    int count = 0;
    timeval wait{0, 300 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char bytes[600];
    while (::recv(fd, bytes, sizeof bytes, 0) > 0) ++count;
    return count;
  }

  int fd = -1;
  bool bound = false;
};

TEST_F(AbuseBounds, DiscoveryAnswersEachSourceOnlyAFewTimesASecond) {
  DatagramSender flooder("127.0.0.2");
  DatagramSender phone("127.0.0.3");
  ASSERT_TRUE(flooder.bound && phone.bound);
  // The responder binds as the servers start: a third sender asks until it is answered.
  DatagramSender probe("127.0.9.1");
  ASSERT_TRUE(probe.bound);
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) answered = probe.Send() && probe.Replies() > 0;
  ASSERT_TRUE(answered) << "the responder answers";
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(flooder.Send());
  ASSERT_TRUE(phone.Send());
  // Three replies per answered datagram; the burst may span the start of a second, no more.
  const int flooded = flooder.Replies();
  EXPECT_GE(flooded, 3);
  EXPECT_LE(flooded, 2 * 3 * kDiscoveryAnswersPerSource);
  EXPECT_EQ(phone.Replies(), 3) << "another sender is still answered";
}

}  // namespace
}  // namespace tavrin::testing
