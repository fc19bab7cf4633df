#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>

#include "discovery/scan_response_handler.h"
#include "support/socket_pair.h"
#include "support/wire_bytes.h"
#include "transport/memory_stream.h"
#include "transport/message_codec.h"

namespace tavrin {
namespace {

using testing::LoopbackUdp;
using testing::StreamPair;

CommMessage DecodeBytes(const std::string& bytes) {
  MemoryStream stream(bytes);
  CommMessage message;
  EXPECT_EQ(ReceiveStreamMessage(stream, message), ReceiveCode::Ok);
  EXPECT_EQ(stream.position, bytes.size()) << "one reply per datagram, nothing after it";
  return message;
}

std::string Text(const CommMessage& message, const char* name) {
  const auto found = message.find(name);
  if (found == message.end()) return "<missing>";
  return std::string(reinterpret_cast<const char*>(found->second.data.get()),
                     static_cast<std::size_t>(found->second.length));
}

TEST(ScanResponse, AnyDatagramGetsThreeRepliesAtItsSource) {
  for (const std::string& datagram : {std::string(), std::string("x"), testing::WireMessage({{"command", "1"}})}) {
    LoopbackUdp server;
    LoopbackUdp phone;
    CScanResponseCommHandler handler(server.socket(), TransportMode::Udp, "DESKTOP-15CHARS", "");
    const auto* to = reinterpret_cast<const sockaddr*>(server.address.storage);
    ASSERT_EQ(
        ::sendto(phone.fd, datagram.data(), datagram.size(), 0, to, static_cast<socklen_t>(server.address.length)),
        static_cast<ssize_t>(datagram.size()));
    handler.Handle();
    for (int reply = 0; reply < 3; ++reply) {
      char bytes[600];
      const ssize_t got = ::recv(phone.fd, bytes, sizeof bytes, 0);
      ASSERT_GT(got, 0) << reply;
      const CommMessage message = DecodeBytes(std::string(bytes, static_cast<std::size_t>(got)));
      EXPECT_EQ(message.size(), 3u);
      EXPECT_EQ(Text(message, "compName"), "DESKTOP-15CHARS");
      EXPECT_EQ(Text(message, "compID"), "") << "an empty ComputerId goes out as an empty text";
    }
    char extra;
    EXPECT_EQ(::recv(phone.fd, &extra, 1, MSG_DONTWAIT), -1) << "exactly three replies";
  }
}

TEST(ScanResponse, OverlongDatagramGetsNoReply) {
  LoopbackUdp server;
  LoopbackUdp phone;
  CScanResponseCommHandler handler(server.socket(), TransportMode::Udp, "PC", "123456");
  const std::string datagram(509, 'x');
  const auto* to = reinterpret_cast<const sockaddr*>(server.address.storage);
  ASSERT_EQ(::sendto(phone.fd, datagram.data(), datagram.size(), 0, to, static_cast<socklen_t>(server.address.length)),
            509);
  handler.Handle();
  char byte;
  EXPECT_EQ(::recv(phone.fd, &byte, 1, MSG_DONTWAIT), -1);
}

TEST(ScanResponse, BluetoothWritesOneReplyBeforeReadingAnything) {
  StreamPair pair;
  CScanResponseCommHandler handler(pair.a, TransportMode::Bluetooth, "PC", "654321");
  handler.Handle();  // returns although the phone has sent nothing
  char bytes[256];
  const ssize_t got = ::recv(static_cast<int>(pair.b), bytes, sizeof bytes, MSG_DONTWAIT);
  ASSERT_GT(got, 0);
  const CommMessage message = DecodeBytes(std::string(bytes, static_cast<std::size_t>(got)));
  EXPECT_EQ(Text(message, "compName"), "PC");
  EXPECT_EQ(Text(message, "compID"), "654321");
  std::int32_t count = 0;
  ASSERT_TRUE(message.at("fieldCount").GetInt(count));
  EXPECT_EQ(count, 3);
}

TEST(ScanResponse, ASourceBeyondItsShareGetsNoReply) {
  LoopbackUdp server;
  LoopbackUdp phone;
  std::chrono::steady_clock::time_point now{};
  CScanResponseCommHandler handler(server.socket(), TransportMode::Udp, "PC", "1", DiscoveryLimits{1, 32, 2048},
                                   [&now] { return now; });
  const auto* to = reinterpret_cast<const sockaddr*>(server.address.storage);
  for (int second = 0; second < 2; ++second) {
    for (int datagram = 0; datagram < 2; ++datagram) {
      ASSERT_EQ(::sendto(phone.fd, "x", 1, 0, to, static_cast<socklen_t>(server.address.length)), 1);
      handler.Handle();
    }
    int replies = 0;
    char bytes[600];
    while (::recv(phone.fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) ++replies;
    EXPECT_EQ(replies, 3) << "the second datagram of second " << second << " is not answered";
    now += std::chrono::seconds(1);
  }
}

}  // namespace
}  // namespace tavrin
