// The Windows side of the socket seam, against real Winsock on loopback (ports the system picks).
#include <winsock2.h>
#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/sockets.h"

namespace tavrin {
namespace {

// Holds Winsock started for the test's own sockets, apart from the seam's count.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data_), 0); }
  void TearDown() override { WSACleanup(); }

  static SocketAddress Loopback(SOCKET s) {
    sockaddr_in local{};
    int length = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    SocketAddress address;
    std::memcpy(address.storage, &local, sizeof local);
    address.length = length;
    return address;
  }

  // A listener on loopback, a client connected to it and the server's end of that connection.
  static bool ConnectedOnLoopback(SOCKET& listener, SOCKET& client, SOCKET& server) {
    listener = BoundLoopback(SOCK_STREAM);
    if (listen(listener, 1) != 0) return false;
    const SocketAddress address = Loopback(listener);
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<const sockaddr*>(address.storage), address.length) != 0) return false;
    server = accept(listener, nullptr, nullptr);
    return server != INVALID_SOCKET;
  }

  static SOCKET BoundLoopback(int type) {
    const SOCKET s = socket(AF_INET, type, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return s;
  }

 private:
  WSADATA data_{};
};

bool WinsockUsable() {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return WSAGetLastError() != WSANOTINITIALISED;
  closesocket(s);
  return true;
}

TEST(WindowsSockets, StartupAndCleanupAreCounted) {
  ASSERT_FALSE(WinsockUsable());
  ASSERT_TRUE(SocketStartup(1, 1));
  ASSERT_TRUE(SocketStartup(2, 2));
  SocketCleanup();
  EXPECT_TRUE(WinsockUsable()) << "one start-up is still open";
  SocketCleanup();
  EXPECT_FALSE(WinsockUsable());

  // A clean-up with no start-up of its own leaves another user's Winsock running.
  WSADATA other{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &other), 0);
  SocketCleanup();
  EXPECT_TRUE(WinsockUsable());
  WSACleanup();
}

TEST(WindowsSockets, StartupRefusesVersionsThatCannotBeAsked) {
  EXPECT_FALSE(SocketStartup(0, 0));
  EXPECT_FALSE(SocketStartup(2, -1));
  EXPECT_FALSE(SocketStartup(256, 0));
  EXPECT_FALSE(WinsockUsable()) << "a refused start-up leaves nothing to clean up";
}

TEST_F(WinsockTest, StreamReceiveWaitsForAllBytes) {
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
  ASSERT_TRUE(ConnectedOnLoopback(listener, client, server));

  std::thread sender([&] {
    SocketSend(client, "abc", 3);
    Sleep(50);
    SocketSend(client, "defgh", 5);
  });
  char buffer[8] = {};
  EXPECT_EQ(SocketReceive(server, buffer, 8, true), 8);
  sender.join();
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");

  EXPECT_TRUE(SocketShutdown(client));
  EXPECT_EQ(SocketReceive(server, buffer, 1, true), 0) << "the peer shut down";
  EXPECT_TRUE(SocketClose(client));
  EXPECT_TRUE(SocketClose(server));
  EXPECT_TRUE(SocketClose(listener));
  EXPECT_FALSE(SocketClose(listener)) << "already closed";
}

TEST_F(WinsockTest, PeekLeavesTheBytesForTheNextReceive) {
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
  ASSERT_TRUE(ConnectedOnLoopback(listener, client, server));

  ASSERT_EQ(SocketSend(client, "abcdef", 6), 6);
  char peeked[16] = {};
  int got = 0;
  for (int tries = 0; tries < 100 && got < 6; ++tries) {  // both writes may not have landed yet
    got = SocketPeek(server, peeked, sizeof peeked);
    if (got < 6) Sleep(10);
  }
  ASSERT_EQ(got, 6);
  EXPECT_EQ(std::string(peeked, 6), "abcdef");
  char read[4] = {};
  ASSERT_EQ(SocketReceive(server, read, 4, true), 4);
  EXPECT_EQ(std::string(read, 4), "abcd") << "the peek took nothing";
  EXPECT_EQ(SocketPeek(server, peeked, sizeof peeked), 2);
  EXPECT_EQ(SocketPeek(kInvalidSocket, peeked, sizeof peeked), -1);

  EXPECT_TRUE(SocketShutdown(client));
  ASSERT_EQ(SocketReceive(server, read, 2, true), 2);
  EXPECT_EQ(SocketPeek(server, peeked, sizeof peeked), 0) << "the peer shut down";
  SocketClose(client);
  SocketClose(server);
  SocketClose(listener);
}

// A non-blocking receive or send that would wait says so, a poll tells readable from nothing yet,
// and the wake-up makes a poll return from another thread.
TEST_F(WinsockTest, NonBlockingReceivePollAndWakeUp) {
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
  ASSERT_TRUE(ConnectedOnLoopback(listener, client, server));
  ASSERT_TRUE(SetNonBlocking(server, true));
  char byte = 0;
  EXPECT_EQ(SocketReceive(server, &byte, 1, false), kSocketWouldBlock);
  SocketPoll poll{server, kSocketReadable, 0};
  EXPECT_EQ(PollSockets(&poll, 1, 0), 0) << "nothing has arrived";
  ASSERT_EQ(SocketSend(client, "x", 1), 1);
  EXPECT_EQ(PollSockets(&poll, 1, 5000), 1);
  EXPECT_EQ(poll.found & kSocketReadable, kSocketReadable);
  EXPECT_EQ(SocketReceive(server, &byte, 1, false), 1);

  const Socket wakeUp = OpenWakeUpSocket();
  ASSERT_NE(wakeUp, kInvalidSocket);
  SocketPoll waits{wakeUp, kSocketReadable, 0};
  EXPECT_EQ(PollSockets(&waits, 1, 0), 0);
  std::thread other([wakeUp] { SendWakeUp(wakeUp); });
  EXPECT_EQ(PollSockets(&waits, 1, 5000), 1) << "woken from the other thread";
  other.join();
  DrainWakeUps(wakeUp);
  EXPECT_EQ(PollSockets(&waits, 1, 0), 0) << "every wake-up read";

  SocketPoll none{kInvalidSocket, kSocketReadable, 0};
  EXPECT_EQ(PollSockets(&none, 1, 5000), 1);
  EXPECT_EQ(none.found, kSocketEnded) << "an invalid socket is ended, not waited on";
  SocketClose(wakeUp);
  SocketClose(client);
  SocketClose(server);
  SocketClose(listener);
}

TEST_F(WinsockTest, DatagramLongerThanTheBufferFailsButNamesItsSender) {
  const SOCKET receiver = BoundLoopback(SOCK_DGRAM);
  const SOCKET sender = BoundLoopback(SOCK_DGRAM);
  DWORD wait = 5000;
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  const SocketAddress to = Loopback(receiver);

  ASSERT_EQ(SocketSendTo(sender, "0123456789", 10, to), 10);
  char buffer[16] = {};
  SocketAddress from;
  EXPECT_EQ(SocketReceiveFrom(receiver, buffer, 4, &from), -1) << "cut datagrams are not delivered";
  EXPECT_EQ(SocketAddressText(from), "127.0.0.1");

  ASSERT_EQ(SocketSendTo(sender, "0123", 4, to), 4);
  SocketAddress second;
  EXPECT_EQ(SocketReceiveFrom(receiver, buffer, 4, &second), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(std::memcmp(second.storage, Loopback(sender).storage, sizeof(sockaddr_in)), 0);
  SocketClose(sender);
  SocketClose(receiver);
}

TEST(WindowsSockets, AddressTextForEachFamily) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr.s6_addr[15] = 1;
  SocketAddress address;
  std::memcpy(address.storage, &v6, sizeof v6);
  address.length = sizeof v6;
  EXPECT_EQ(SocketAddressText(address), "::1");

  address.length = 0;
  EXPECT_EQ(SocketAddressText(address), "") << "an empty address";
  SocketAddress unknown;
  unknown.storage[0] = 99;
  unknown.length = 16;
  EXPECT_EQ(SocketAddressText(unknown), "");

  // Only an IPv4 address has an IPv4 number, in host order.
  EXPECT_FALSE(SocketAddressIpv4(address).has_value()) << "an empty address";
  address.length = sizeof v6;
  EXPECT_FALSE(SocketAddressIpv4(address).has_value()) << "IPv6 is not IPv4";
  EXPECT_FALSE(SocketAddressIpv4(unknown).has_value());
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0x0A010203);
  SocketAddress ipv4;
  std::memcpy(ipv4.storage, &v4, sizeof v4);
  ipv4.length = sizeof v4;
  EXPECT_EQ(SocketAddressIpv4(ipv4), std::optional<std::uint32_t>(0x0A010203));
}

TEST(WindowsSockets, InvalidSocketsFailWithoutCallingWinsock) {
  char byte = 0;
  EXPECT_EQ(SocketReceive(kInvalidSocket, &byte, 1, true), -1);
  EXPECT_EQ(SocketSend(kInvalidSocket, &byte, 1), -1);
  EXPECT_EQ(SocketReceiveFrom(kInvalidSocket, &byte, 1, nullptr), -1);
  EXPECT_EQ(SocketSendTo(kInvalidSocket, &byte, 1, SocketAddress{}), -1);
  EXPECT_FALSE(SocketShutdown(kInvalidSocket));
  EXPECT_FALSE(SocketClose(kInvalidSocket));
}

// The port a socket is bound to.
std::uint16_t BoundPort(Socket s) {
  sockaddr_in local{};
  int length = sizeof local;
  getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

bool HandleIsInherited(Socket s) {
  DWORD flags = 0;
  GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags);
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST_F(WinsockTest, ServerSocketsHoldTheirPortExclusivelyAndStayInTheProcess) {
  for (const bool stream : {true, false}) {
    const Socket server = stream ? CreateIpv4StreamSocket() : CreateIpv4DatagramSocket();
    ASSERT_NE(server, kInvalidSocket);
    EXPECT_FALSE(HandleIsInherited(server)) << "a child process must not keep the port open";
    ASSERT_TRUE(BindIpv4Any(server, 0));
    const std::uint16_t port = BoundPort(server);
    ASSERT_NE(port, 0);

    // Another socket that asks to share the address still cannot take the port.
    const SOCKET intruder = socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    const BOOL reuse = TRUE;
    setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in same{};
    same.sin_family = AF_INET;
    same.sin_addr.s_addr = htonl(INADDR_ANY);
    same.sin_port = htons(port);
    EXPECT_NE(bind(intruder, reinterpret_cast<const sockaddr*>(&same), sizeof same), 0) << (stream ? "TCP" : "UDP");
    closesocket(intruder);
    EXPECT_TRUE(SocketClose(server));
  }
}

TEST_F(WinsockTest, AListenerBindsAgainAfterItsConnectionsClosed) {
  const Socket listener = CreateIpv4StreamSocket();
  ASSERT_TRUE(BindIpv4Any(listener, 0));
  const std::uint16_t port = BoundPort(listener);
  ASSERT_TRUE(ListenOn(listener, 1));
  const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  SocketAddress peer;
  const Socket accepted = AcceptConnection(listener, &peer);
  ASSERT_NE(accepted, kInvalidSocket);
  EXPECT_EQ(SocketAddressText(peer), "127.0.0.1");
  EXPECT_EQ(std::memcmp(peer.storage, Loopback(client).storage, sizeof(sockaddr_in)), 0);

  // The server side closes first, as a stopping server does, which leaves it in TIME_WAIT.
  SocketShutdown(accepted);
  SocketClose(accepted);
  SocketClose(listener);
  closesocket(client);
  const Socket restarted = CreateIpv4StreamSocket();
  EXPECT_TRUE(BindIpv4Any(restarted, port)) << "error " << LastSocketError();
  SocketClose(restarted);
}

TEST_F(WinsockTest, IdleTimeoutEndsASilentReceiveAsAFailure) {
  const SOCKET listener = BoundLoopback(SOCK_STREAM);
  ASSERT_EQ(listen(listener, 1), 0);
  const SocketAddress address = Loopback(listener);
  const Socket client = CreateIpv4StreamSocket();
  ASSERT_EQ(connect(static_cast<SOCKET>(client), reinterpret_cast<const sockaddr*>(address.storage), address.length),
            0);
  const SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_TRUE(SetIdleTimeout(client, 200));
  char byte = 0;
  EXPECT_EQ(SocketReceive(client, &byte, 1, true), -1);
  EXPECT_EQ(LastSocketError(), static_cast<unsigned long>(WSAETIMEDOUT));
  EXPECT_FALSE(SetIdleTimeout(kInvalidSocket, 200));
  SocketClose(client);
  closesocket(server);
  closesocket(listener);
}

TEST_F(WinsockTest, InterruptClosesTheSocketAndWakesABlockedAccept) {
  const Socket listener = CreateIpv4StreamSocket();
  ASSERT_TRUE(BindIpv4Any(listener, 0));
  ASSERT_TRUE(ListenOn(listener, 1));
  Socket accepted = 0;
  std::thread waiting([&] { accepted = AcceptConnection(listener, nullptr); });
  Sleep(100);
  EXPECT_TRUE(InterruptSocket(listener)) << "closed: the caller forgets the socket";
  waiting.join();
  EXPECT_EQ(accepted, kInvalidSocket);
  EXPECT_FALSE(SocketClose(listener)) << "already closed";
}

}  // namespace
}  // namespace tavrin
