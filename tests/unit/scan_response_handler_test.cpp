#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// Datagrams read at given times from given sources, and which of them the budget answers ('y')
// or leaves ('n').
struct BudgetCase {
  const char* name;
  DiscoveryLimits limits;
  std::vector<std::pair<int, const char*>> datagrams;  // milliseconds after the first, source
  const char* answered;
};
void PrintTo(const BudgetCase& budget, std::ostream* out) { *out << budget.name; }

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, AnswersWithinEachSecondsLimits) {
  const BudgetCase& c = GetParam();
  std::chrono::steady_clock::time_point now{};
  DiscoveryBudget budget(c.limits, [&now] { return now; });
  std::string answered;
  for (const auto& [at, source] : c.datagrams) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(at);
    answered += budget.MayAnswer(source) ? 'y' : 'n';
  }
  EXPECT_EQ(answered, c.answered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Budget,
    ::testing::Values(
        BudgetCase{"OneSourceAFewTimesASecond",
                   DiscoveryLimits{},
                   {{0, "10.0.0.9"}, {1, "10.0.0.9"}, {2, "10.0.0.9"}, {999, "10.0.0.9"}, {1000, "10.0.0.9"}},
                   "yynny"},
        BudgetCase{"EachSourceItsOwnShare",
                   DiscoveryLimits{1, 32, 2048},
                   {{0, "10.0.0.9"}, {1, "10.0.0.8"}, {2, "10.0.0.9"}, {3, "10.0.0.7"}},
                   "yyny"},
        BudgetCase{"AllSourcesWithinTheOverallLimit",
                   DiscoveryLimits{2, 3, 2048},
                   {{0, "10.0.0.1"}, {0, "10.0.0.2"}, {0, "10.0.0.3"}, {0, "10.0.0.4"}, {1000, "10.0.0.5"}},
                   "yyyny"},
        BudgetCase{"TheSecondStartsAtItsFirstDatagram",
                   DiscoveryLimits{1, 32, 2048},
                   {{0, "10.0.0.9"}, {1500, "10.0.0.9"}, {2400, "10.0.0.9"}, {2500, "10.0.0.9"}},
                   "yyny"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DiscoveryBudget, ReadsPauseUntilTheNextSecondOnceSpentAndUnansweredAreCountedOnce) {
  std::chrono::steady_clock::time_point now{};
  DiscoveryBudget budget(DiscoveryLimits{1, 32, 3}, [&now] { return now; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(budget.PauseBeforeNextRead(), std::chrono::milliseconds(0)) << i;
    budget.MayAnswer("10.0.0.9");
  }
  now += std::chrono::milliseconds(250);
  EXPECT_EQ(budget.PauseBeforeNextRead(), std::chrono::milliseconds(750));
  EXPECT_EQ(budget.TakeUnanswered(), 0u) << "counted when the second ends";
  now += std::chrono::milliseconds(750);
  EXPECT_EQ(budget.PauseBeforeNextRead(), std::chrono::milliseconds(0));
  EXPECT_EQ(budget.TakeUnanswered(), 2u);
  EXPECT_EQ(budget.TakeUnanswered(), 0u);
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
