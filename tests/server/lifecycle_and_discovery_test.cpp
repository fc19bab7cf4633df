// Starting and stopping the three servers, UDP discovery and the Bluetooth session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "server/server_fixture.h"
#include "transport/memory_stream.h"
#include "transport/message_codec.h"

namespace tavrin::testing {
namespace {

constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One discovery datagram from an ephemeral port; the replies that come back within the wait.
std::vector<CommMessage> Discover(int waitMilliseconds = 2000) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(4009);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<CommMessage> replies;
  // The responder may still be starting: ask again until it answers.
  for (int attempt = 0; attempt < 50 && replies.empty(); ++attempt) {
    ::sendto(fd, "?", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (;;) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, replies.empty() ? 100 : waitMilliseconds / 4) <= 0) break;
      char datagram[600];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got <= 0) break;
      MemoryStream stream(std::string(datagram, static_cast<std::size_t>(got)));
      CommMessage message;
      if (ReceiveStreamMessage(stream, message) == ReceiveCode::Ok) replies.push_back(message);
    }
  }
  ::close(fd);
  return replies;
}

std::string Text(const CommMessage& message, const char* name) {
  const auto found = message.find(name);
  if (found == message.end() || !found->second.data) return {};
  return std::string(reinterpret_cast<const char*>(found->second.data.get()),
                     static_cast<std::size_t>(found->second.length));
}

using ServerLifecycle = ServerFixture;

TEST_F(ServerLifecycle, DiscoveryIsAnsweredThreeTimesWithNameAndId) {
  const std::vector<CommMessage> replies = Discover();
  ASSERT_EQ(replies.size(), 3u);
  const std::string id = ReadWholeFile(folder.path() / "Tavrin Credentials" / "id");
  EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{5}"))) << id;
  for (const CommMessage& reply : replies) {
    EXPECT_EQ(Text(reply, "compName"), "TESTPC");
    EXPECT_EQ(Text(reply, "compID"), id);
  }
  EXPECT_NE(LogText("udp").find("Recevied data from: 127.0.0.1"), std::string::npos);
}

TEST_F(ServerLifecycle, StartTwiceStartsOnceAndStopStartBindsAgain) {
  host->StartServers();
  EXPECT_EQ(Discover().size(), 3u);
  const auto start = std::chrono::steady_clock::now();
  host->StopServers();
  host->WaitForThreads();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(host->Servers().AnyThreadStarted());
  EXPECT_EQ(host->Servers().Sockets().tcpListen.Load(), kInvalidSocket);
  EXPECT_EQ(host->Servers().Sockets().udp.Load(), kInvalidSocket);

  host->StartServers();
  EXPECT_EQ(Discover().size(), 3u) << "the port binds again after a stop";
  TestPhone phone;
  ASSERT_TRUE(phone.ConnectTcp());
  EXPECT_EQ(phone.Ask({{"command", "9"}}), 1002);
  const std::string main = LogText("main");
  EXPECT_EQ(std::count(main.begin(), main.end(), '\n') >= 6, true);
  EXPECT_EQ(main.find("Warning!"), std::string::npos) << main;
}

TEST_F(ServerLifecycle, ConnectionsFromOnePeerAreLoggedOnceAndCountedWhenTheServerStops) {
  for (int i = 0; i < 3; ++i) {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectTcp());
    EXPECT_EQ(phone.Ask({{"command", "9"}}), 1002);
  }
  host->StopServers();
  host->WaitForThreads();
  const std::string log = LogText("tcp");
  EXPECT_NE(log.find("\tRecevied data from: 127.0.0.1\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\tRecevied data from: 127.0.0.1\r\n"), log.rfind("\tRecevied data from: 127.0.0.1\r\n")) << log;
  EXPECT_NE(log.find("\tRecevied data from: 127.0.0.1 (2 more connections within 60 s)\r\n"), std::string::npos) << log;
}

TEST_F(ServerLifecycle, StopWithASilentPhoneConnectedEndsWithinTheWait) {
  TestPhone silent;
  ASSERT_TRUE(silent.ConnectTcp());
  ASSERT_TRUE(WaitForAccepted(1)) << "accepted and waiting in recv";
  const auto start = std::chrono::steady_clock::now();
  host->StopServers();
  host->WaitForThreads();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(LogText("main").find("Warning! TCP Thread waiting timeout!"), std::string::npos);
  EXPECT_NE(LogText("tcp").find("Returning from TCP thread"), std::string::npos);
  EXPECT_NE(LogText("udp").find("Leaving UDP Thread"), std::string::npos);
  EXPECT_NE(LogText("bt").find("Leaving BT Thread"), std::string::npos);
  host.reset();
}

TEST_F(ServerLifecycle, StopWithoutStartLogsOnlyItsFirstAndLastLines) {
  host->StopServers();
  host->WaitForThreads();
  auto idle = std::make_unique<ServerHost>(&receiver, std::make_unique<CredentialStore>(), RealServerProcedures(),
                                           timings, HandOffClock{}, moduleSettings);
  std::filesystem::remove(folder.path() / "Tavrin" / "logs" / ("log_main_" + CurrentDateTime("date") + ".txt"));
  idle->StopServers();
  const std::string main = LogText("main");
  EXPECT_TRUE(
      std::regex_match(main, std::regex("[^\t]*\tStopping TVR servers...\r\n[^\t]*\tFinished stopping servers.\r\n")))
      << main;
}

class PortTaken : public ServerFixture {
 protected:
  void SetUp() override {
    startServers = false;
    ServerFixture::SetUp();
    blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    // Reuse only skips connections of earlier tests lingering in TIME_WAIT; a live listener still
    // holds the port against the server.
    const int on = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(4009);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    Start();
  }
  void TearDown() override {
    ServerFixture::TearDown();
    if (blocker >= 0) ::close(blocker);
  }
  int blocker = -1;
};

// Connects to port 4009, trying again (bounded) while nobody listens there yet: the server binds at
// its next attempt, a few pauses after the port is freed.
bool ConnectOnceListening(TestPhone& phone) {
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!phone.ConnectTcp()) {
    if (std::chrono::steady_clock::now() > giveUpAt) return false;
  }
  return true;
}

TEST_F(PortTaken, TcpServerKeepsTryingAndDiscoveryGoesOn) {
  EXPECT_EQ(Discover().size(), 3u);
  ASSERT_TRUE(WaitForLogLine("tcp", "Could not bind TCP socket; trying again"));
  host->StopServers();
  host->WaitForThreads();
  EXPECT_EQ(LogText("main").find("Warning!"), std::string::npos) << "the stop ends the pause between attempts";
  const std::string tcp = LogText("tcp");
  EXPECT_EQ(tcp.find("Could not bind TCP socket"), tcp.rfind("Could not bind TCP socket"))
      << "a streak of failures is logged once: " << tcp;
}

TEST_F(PortTaken, PortFreedAfterTheStartIsListenedOn) {
  ASSERT_TRUE(WaitForLogLine("tcp", "Could not bind TCP socket"));
  ::close(blocker);
  blocker = -1;
  TestPhone phone;
  ASSERT_TRUE(ConnectOnceListening(phone));
  EXPECT_EQ(phone.Ask({{"command", "9"}}), 1002) << "the command server answers";
  EXPECT_TRUE(WaitForLogLine("tcp", "TCP socket listening after"));
}

// Two providers in one process, the second made before the first is released (LogonUI does so
// between scenarios): the second's servers find the port held by the first's and take it once the
// first's stop frees it.
TEST_F(ServerLifecycle, SecondHostListensOnceTheFirstIsReleased) {
  EXPECT_EQ(Discover().size(), 3u) << "the first host's servers are up";
  RecordingReceiver secondReceiver;
  auto second = std::make_unique<ServerHost>(&secondReceiver, std::make_unique<CredentialStore>(),
                                             RealServerProcedures(), timings, HandOffClock{}, moduleSettings);
  secondReceiver.host = second.get();
  second->StartServers();
  ASSERT_TRUE(WaitForLogLine("tcp", "Could not bind TCP socket"));
  ASSERT_TRUE(WaitForLogLine("udp", "Could not bind UDP socket"));

  host->StopServers();
  receiver.host = nullptr;
  host.reset();
  TestPhone phone;
  ASSERT_TRUE(ConnectOnceListening(phone));
  EXPECT_EQ(phone.Ask({{"command", "9"}}), 1002);
  EXPECT_EQ(Discover().size(), 3u) << "discovery is handed over too";
  second->StopServers();
  second->WaitForThreads();
  EXPECT_EQ(LogText("main").find("Warning!"), std::string::npos);
}

class UnusualComputer : public ServerFixture {
 protected:
  void SetUp() override {
    startServers = false;
    ServerFixture::SetUp();
  }
};

// A name the code page cannot hold whole still goes out, in the form it allows, over UDP and in the
// Bluetooth scan reply; the log says so once.
TEST_F(UnusualComputer, NameOutsideTheCodePageIsSentInItsReplacedForm) {
  const struct {
    const char* utf8;
    std::string sent;
  } cases[] = {
      {"PC-\xc3\x9cN\xc3\x8f-\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "PC-\xdcN\xcf-?\xf3"
       "d?"},                   // PC-ÜNÏ-Łódź
      {"PC-\xc5\x81", "PC-?"},  // PC-Ł
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    ::setenv("COMPUTERNAME", c.utf8, 1);
    Start();
    const std::vector<CommMessage> replies = Discover();
    ASSERT_EQ(replies.size(), 3u) << "discovery answers";
    EXPECT_EQ(Text(replies[0], "compName"), c.sent);
    const auto radio = folder.path() / "radio";
    for (int i = 0; i < 1000 && !std::filesystem::exists(radio / "service-1.json"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectUnix((radio / "rfcomm-1").string())) << "Bluetooth is served";
    ASSERT_TRUE(phone.Receive());
    EXPECT_EQ(phone.Field("compName"), c.sent);
    host->StopServers();
    // The stop does not wait; the next case starts a new host, and the process must not end while
    // this one's threads still hold what they use.
    host->WaitForThreads();
    receiver.host = nullptr;
    host.reset();
    const std::string main = LogText("main");
    const std::string line = "the computer name " + std::string(c.utf8) + " has characters the ANSI code page (28591)";
    EXPECT_NE(main.find(line), std::string::npos) << main;
    EXPECT_EQ(main.find(line), main.rfind(line)) << "logged once";
  }
}

TEST_F(UnusualComputer, EmptyComputerIdIsSentAsEmptyText) {
  // A folder in the id file's place: the store can neither read nor create it.
  std::filesystem::create_directories(folder.path() / "Tavrin Credentials" / "id");
  Start();
  const std::vector<CommMessage> replies = Discover();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(Text(replies[0], "compID"), "");
  EXPECT_EQ(replies[0].at("compID").length, 0);
}

using BluetoothSession = ServerFixture;

TEST_F(BluetoothSession, ScanReplyFirstThenCommandsWithoutTls) {
  const auto radio = folder.path() / "radio";
  for (int i = 0; i < 1000 && !std::filesystem::exists(radio / "service-1.json"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string record = ReadWholeFile(radio / "service-1.json");
  EXPECT_NE(record.find("\"instanceName\":\"Accelerometer Data...\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"comment\":\"Pushing data to PC\""), std::string::npos) << record;

  Phone alice{kUuidA};
  {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectUnix((radio / "rfcomm-1").string()));
    ASSERT_TRUE(phone.Receive()) << "the scan reply comes before the phone says anything";
    EXPECT_EQ(phone.Field("compName"), "TESTPC");
    EXPECT_EQ(phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}), 0);
    EXPECT_EQ(phone.Ask({{"command", "3"},
                         {"compMngCommand", "3"},
                         {"authKey", alice.authKey},
                         {"newAccount", Utf16("bob")},
                         {"password", Utf16("pw")}}),
              0)
        << "a Bluetooth session is secure from the start";
    EXPECT_TRUE(phone.ServerClosed());
  }
  {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectUnix((radio / "rfcomm-1").string()));
    ASSERT_TRUE(phone.Receive());
    EXPECT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    EXPECT_TRUE(phone.ServerClosed()) << "no TLS over Bluetooth: the session ends";
  }
  {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectUnix((radio / "rfcomm-1").string()));
    ASSERT_TRUE(phone.Receive());
    EXPECT_EQ(
        phone.Ask({{"command", "3"}, {"compMngCommand", "6"}, {"authKey", alice.authKey}, {"account", Utf16("bob")}}),
        0);
    // The reply goes out before the hand-off; the connection closes only after it.
    EXPECT_TRUE(phone.ServerClosed());
  }
  EXPECT_EQ(receiver.calls.load(), 1);
  host->StopServers();
  host->WaitForThreads();
  EXPECT_FALSE(std::filesystem::exists(radio / "service-1.json")) << "the record is withdrawn on stop";
}

// The Bluetooth server follows its radio: one missing at the start (a late stack, an adapter
// plugged in later) is served once it appears, and one that goes away and comes back is served
// again, through a listener made afresh after a pause.
class BluetoothRadio : public ServerFixture {
 protected:
  void SetUp() override {
    startServers = false;
    ServerFixture::SetUp();
  }
  // A phone that finds the advertised channel gets the scan reply first.
  void ExpectServed() {
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(radio / "service-1.json"); }));
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectUnix((radio / "rfcomm-1").string()));
    ASSERT_TRUE(phone.Receive());
    EXPECT_EQ(phone.Field("compName"), "TESTPC");
  }
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUpAt) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  const std::filesystem::path radio = folder.path() / "radio";
};

TEST_F(BluetoothRadio, RadioThatAppearsAfterTheStartIsServed) {
  std::filesystem::remove_all(radio);
  Start();
  ASSERT_TRUE(WaitForLogLine("bt", "Bluetooth is not served for now; trying again"));
  std::filesystem::create_directories(radio);
  ExpectServed();
  EXPECT_TRUE(WaitForLogLine("bt", "Bluetooth listening again"));
  const std::string bt = LogText("bt");
  EXPECT_EQ(bt.find("Invalid Bluetooth socket"), bt.rfind("Invalid Bluetooth socket"))
      << "a radio that stays away is logged once: " << bt;
}

TEST_F(BluetoothRadio, RadioThatGoesAwayAndComesBackIsServedAgain) {
  Start();
  ExpectServed();
  std::filesystem::remove_all(radio);
  // On Windows a radio that goes away fails the waiting accept; the stand-in's listener keeps
  // waiting on its removed socket file, so its accept is failed here as the system would.
  host->Servers().Sockets().btListen.Interrupt();
  ASSERT_TRUE(WaitForLogLine("bt", "Bluetooth accept failed"));
  ASSERT_TRUE(WaitForLogLine("bt", "Bluetooth is not served for now"));
  std::filesystem::create_directories(radio);
  ExpectServed();
  host->StopServers();
  host->WaitForThreads();
  EXPECT_FALSE(std::filesystem::exists(radio / "service-1.json")) << "the new record is withdrawn on stop";
}

}  // namespace
}  // namespace tavrin::testing
