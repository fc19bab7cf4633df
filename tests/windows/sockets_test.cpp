// The Windows side of the socket seam, against real Winsock on loopback (ports the system picks).
#include <gtest/gtest.h>
#include <winsock2.h>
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
  const SOCKET listener = BoundLoopback(SOCK_STREAM);
  ASSERT_EQ(listen(listener, 1), 0);
  const SocketAddress address = Loopback(listener);
  const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(address.storage), address.length), 0);
  const SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);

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

}  // namespace
}  // namespace tavrin
