// Who may reach the servers, by the administrator's settings: AllowedNetworks and AllowLoopback for
// TCP and UDP peers, Discovery and Bluetooth switching their servers off, and a Bluetooth server
// that demands paired devices. Every source here is a loopback address (all of 127/8 is loopback on
// Linux), so the networks rule is exercised with AllowLoopback on and networks such as 127.0.0.2/32.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "server/peer_connection.h"
#include "server/server_fixture.h"

namespace tavrin::testing {
namespace {

constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

Ipv4Network Host(std::uint32_t lastByte) { return Ipv4Network{(127u << 24) | lastByte, ~std::uint32_t{0}}; }

// Waits (bounded) until the condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A datagram socket bound to 127.0.0.<host>, to ask for discovery from that address.
class DiscoveryPeer {
 public:
  explicit DiscoveryPeer(std::uint32_t host) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | host);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ~DiscoveryPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  DiscoveryPeer(const DiscoveryPeer&) = delete;
  DiscoveryPeer& operator=(const DiscoveryPeer&) = delete;

  bool Ask() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4009);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bound_ && ::sendto(fd_, "?", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
  }
  // Whether a reply waits, within the wait.
  bool Replied(int waitMilliseconds) const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, waitMilliseconds) == 1;
  }

 private:
  const int fd_;
  bool bound_ = false;
};

// Whether the server closes the connection without having sent a byte, within a bound.
bool ClosedWithoutAByte(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) return false;
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

class PeerReach : public ServerFixture {
 protected:
  void SetUp() override {
    startServers = false;
    ServerFixture::SetUp();
  }

  // Whether a pairing from 127.0.0.<host> is answered 0.
  bool PairsFrom(std::uint32_t source) {
    PeerConnection connection(static_cast<int>(source));
    return connection.Connected() &&
           connection.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}) == 0;
  }
  // Whether a connection from 127.0.0.<host> is closed at once, without a byte.
  bool RefusedFrom(std::uint32_t source) {
    PeerConnection connection(static_cast<int>(source));
    return connection.Connected() && ClosedWithoutAByte(connection.fd());
  }

  Phone alice{kUuidA};
};

TEST_F(PeerReach, TcpPeersOutsideTheSettingsAreClosedWithoutAByte) {
  struct Case {
    const char* name;
    bool allowLoopback;
    std::vector<Ipv4Network> networks;
    std::uint32_t served;   // a source that is served (0: none)
    std::uint32_t refused;  // and one that is refused
    const char* why;
  };
  const Case cases[] = {
      {"loopback refused by default", false, {}, 0, 2, "(loopback, and AllowLoopback is off)"},
      {"loopback allowed, every network", true, {}, 3, 0, ""},
      {"outside the allowed networks", true, {Host(2)}, 2, 3, "(outside AllowedNetworks)"},
      {"loopback refused whatever the networks", false, {Host(2)}, 0, 2, "(loopback, and AllowLoopback is off)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    moduleSettings = ModuleSettings{};
    moduleSettings.allowLoopback = c.allowLoopback;
    moduleSettings.allowedNetworks = c.networks;
    Start();
    if (c.served != 0) {
      EXPECT_TRUE(PairsFrom(c.served));
    }
    if (c.refused != 0) {
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(RefusedFrom(c.refused));
      const std::string line = "Refused: 127.0.0." + std::to_string(c.refused) + " " + c.why;
      EXPECT_EQ(Occurrences(LogText("tcp"), line), 1u) << "three refusals, one line a minute:\n" << LogText("tcp");
    }
    host->StopServers();
    host->WaitForThreads();
    host.reset();
    std::filesystem::remove(folder.path() / "Tavrin" / "logs" / ("log_tcp_" + CurrentDateTime("date") + ".txt"));
  }
}

TEST_F(PeerReach, UdpDatagramsOutsideTheNetworksGetNoReply) {
  moduleSettings.allowedNetworks = {Host(2)};
  Start();
  const DiscoveryPeer inside(2);
  const DiscoveryPeer outside(3);
  ASSERT_TRUE(WaitUntil([&] {
    return outside.Ask() && LogText("udp").find("Refused: 127.0.0.3 (outside AllowedNetworks)") != std::string::npos;
  }));
  // The server reads its datagrams in order: once the one from inside is answered, every one from
  // outside, sent before it, has been read and dropped.
  ASSERT_TRUE(inside.Ask());
  EXPECT_TRUE(inside.Replied(5000));
  EXPECT_FALSE(outside.Replied(0));
}

TEST_F(PeerReach, UdpFromLoopbackGetsNoReplyByDefault) {
  moduleSettings = ModuleSettings{};
  Start();
  const DiscoveryPeer peer(1);
  ASSERT_TRUE(WaitUntil(
      [&] { return peer.Ask() && LogText("udp").find("Refused: 127.0.0.1 (loopback") != std::string::npos; }));
  EXPECT_FALSE(peer.Replied(0));
}

TEST_F(PeerReach, DiscoveryOffAndBluetoothOffStartNeitherServer) {
  moduleSettings.discovery = false;
  moduleSettings.bluetooth = false;
  Start();
  host->StartServers();
  ASSERT_TRUE(PairsFrom(1)) << "the TCP server runs";
  // Nothing holds UDP port 4009, and no channel is advertised.
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(4009);
  EXPECT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ::close(udp);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "radio"));
  const std::string main = LogText("main");
  EXPECT_EQ(Occurrences(main, "Discovery is Off in the settings: the UDP server does not start."), 1u) << main;
  EXPECT_EQ(Occurrences(main, "Bluetooth is Off in the settings: the Bluetooth server does not start."), 1u) << main;
}

TEST_F(PeerReach, BluetoothRequiresPairedDeviceDemandsAuthenticationOrServesNoBluetooth) {
  const auto radio = folder.path() / "radio";
  moduleSettings.bluetoothRequiresPairedDevice = true;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(radio / "service-1.json"); }));
  EXPECT_TRUE(std::filesystem::exists(radio / "rfcomm-1.paired-only")) << "asked before listening";
  host->StopServers();
  host->WaitForThreads();
  host.reset();
  EXPECT_FALSE(std::filesystem::exists(radio / "rfcomm-1.paired-only"));

  // A radio that cannot authenticate: no Bluetooth at all, and the log says why.
  WriteWholeFile(radio / "no-authentication", "");
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    return LogText("bt").find(
               "BluetoothRequiresPairedDevice is set, but the Bluetooth socket cannot demand "
               "authentication and encryption") != std::string::npos;
  }));
  EXPECT_FALSE(std::filesystem::exists(radio / "service-1.json"));
}

TEST_F(PeerReach, BluetoothWithoutTheSettingAsksNothing) {
  const auto radio = folder.path() / "radio";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(radio / "service-1.json"); }));
  EXPECT_FALSE(std::filesystem::exists(radio / "rfcomm-1.paired-only"));
}

}  // namespace
}  // namespace tavrin::testing
