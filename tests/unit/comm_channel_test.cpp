#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/data_folders.h"
#include "logging/logger.h"
#include "support/socket_pair.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"
#include "support/wire_bytes.h"
#include "transport/communication_handler.h"
#include "transport/receive_codes.h"

namespace tavrin {
namespace {

using testing::BigEndian32;
using testing::LoopbackUdp;
using testing::SslPtr;
using testing::StreamPair;
using testing::WireField;
using testing::WireMessage;

// A handler whose channel the tests reach, to read and write under its messages.
class ChannelHandler final : public CCommunicationHandler {
 public:
  using CCommunicationHandler::CCommunicationHandler;
  using CCommunicationHandler::Channel;
  using CCommunicationHandler::ClearMessages;
};

TEST(CommChannel, NoneModeFailsEverything) {
  ChannelHandler handler(kInvalidSocket);
  unsigned char byte = 0;
  EXPECT_EQ(handler.Channel().ReadBytes(&byte, 1, nullptr), -1);
  EXPECT_EQ(handler.Channel().WriteBytes(&byte, 1, true, nullptr), -1);
  EXPECT_EQ(handler.ReceiveMessage(nullptr), ReceiveCode::NoTransport);
  handler.AddIntField("errorCode", 0);
  EXPECT_FALSE(handler.SendMessage(nullptr));
}

TEST(CommChannel, InvalidSocketFailsInEveryMode) {
  for (TransportMode mode : {TransportMode::Tcp, TransportMode::Udp, TransportMode::Bluetooth, TransportMode::Tls}) {
    CommChannel channel;
    channel.SetMode(mode);
    unsigned char byte = 0;
    EXPECT_EQ(channel.ReadBytes(&byte, 1, nullptr), -1) << static_cast<int>(mode);
    EXPECT_EQ(channel.WriteBytes(&byte, 1, true, nullptr), -1) << static_cast<int>(mode);
  }
}

TEST(CommChannel, StreamModesMoveMessagesBothWays) {
  for (TransportMode mode : {TransportMode::Tcp, TransportMode::Bluetooth}) {
    StreamPair pair;
    ChannelHandler server(pair.a, mode);
    ChannelHandler phone(pair.b, mode);

    phone.AddStringField("command", "1");
    ASSERT_TRUE(phone.SendMessage(nullptr));
    ASSERT_EQ(server.ReceiveMessage(nullptr), ReceiveCode::Ok);
    std::string command;
    ASSERT_TRUE(server.Incoming().at("command").GetString(command));
    EXPECT_EQ(command, "1");

    server.ClearOutgoing();
    server.AddIntField("errorCode", 1004);
    ASSERT_TRUE(server.SendMessage(nullptr));
    ASSERT_EQ(phone.ReceiveMessage(nullptr), ReceiveCode::Ok);
    std::int32_t code = 0;
    ASSERT_TRUE(phone.Incoming().at("errorCode").GetInt(code));
    EXPECT_EQ(code, 1004);
  }
}

TEST(CommChannel, FailedReceiveKeepsThePreviousIncoming) {
  StreamPair pair;
  ChannelHandler server(pair.a, TransportMode::Tcp);
  const std::string first = WireMessage({{"command", "2"}});
  ASSERT_EQ(::send(static_cast<int>(pair.b), first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  ASSERT_EQ(server.ReceiveMessage(nullptr), ReceiveCode::Ok);
  const std::string half = WireField("fieldCount", BigEndian32(2)) + BigEndian32(7);
  ASSERT_EQ(::send(static_cast<int>(pair.b), half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
  pair.CloseB();
  EXPECT_EQ(server.ReceiveMessage(nullptr), ReceiveCode::CommunicationError);
  EXPECT_EQ(server.Incoming().size(), 2u);
  EXPECT_EQ(server.Incoming().count("command"), 1u);
}

// A clear request is taken from the socket whole when it has arrived, and never a byte past it: the
// phone's TLS ClientHello may follow it at once.
TEST(CommChannel, TcpReceiveTakesExactlyTheMessageHoweverItArrives) {
  const std::string request = WireMessage({{"command", "2"}, {"uuid", std::string(36, 'u')}});
  const std::string large =
      WireMessage({{"command", "1"}, {"a", std::string(4000, 'a')}, {"b", std::string(3000, 'b')}});
  const std::string next = "\x16\x03\x01 the handshake's first bytes";
  struct Case {
    const char* name;
    std::string message;
    std::size_t firstPart;  // bytes sent before a pause; the rest, and the handshake's, follow
  };
  const Case cases[] = {
      {"whole, with the handshake's bytes behind it", request, std::string::npos},
      {"whole, alone", request, request.size()},
      {"split inside a length", request, 6},
      {"split inside a value", request, request.size() - 3},
      {"longer than one peek", large, large.size()},
  };
  for (const Case& c : cases) {
    StreamPair pair;
    ChannelHandler server(pair.a, TransportMode::Tcp);
    ASSERT_TRUE(SetIdleTimeout(pair.a, 5000));  // a byte taken too many must fail, not hang
    const std::string stream = c.message + next;
    const std::string first = stream.substr(0, c.firstPart);
    const std::string rest = c.firstPart < stream.size() ? stream.substr(c.firstPart) : std::string();
    ASSERT_EQ(::send(static_cast<int>(pair.b), first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!rest.empty()) ::send(static_cast<int>(pair.b), rest.data(), rest.size(), 0);
    });
    const ReceiveCode received = server.ReceiveMessage(nullptr);
    later.join();
    ASSERT_EQ(received, ReceiveCode::Ok) << c.name;
    EXPECT_EQ(server.Incoming().count("command"), 1u) << c.name;
    std::string after(next.size(), '\0');
    ASSERT_EQ(SocketReceive(pair.a, after.data(), static_cast<int>(after.size()), true), static_cast<int>(after.size()))
        << c.name;
    EXPECT_EQ(after, next) << c.name;
  }
}

TEST(CommChannel, TcpReceiveReportsAMalformedRequestAsBefore) {
  struct Case {
    const char* name;
    std::string bytes;
    ReceiveCode expected;
  };
  const Case cases[] = {
      {"no field count first", WireField("command", "2"), ReceiveCode::NoFieldCount},
      {"a name over the limit", WireField("fieldCount", BigEndian32(2)) + BigEndian32(5000),
       ReceiveCode::CommunicationError},
      {"closed half-way", WireField("fieldCount", BigEndian32(3)) + WireField("command", "2"),
       ReceiveCode::CommunicationError},
  };
  for (const Case& c : cases) {
    StreamPair pair;
    ChannelHandler server(pair.a, TransportMode::Tcp);
    ASSERT_EQ(::send(static_cast<int>(pair.b), c.bytes.data(), c.bytes.size(), 0),
              static_cast<ssize_t>(c.bytes.size()));
    pair.CloseB();
    EXPECT_EQ(server.ReceiveMessage(nullptr), c.expected) << c.name;
    EXPECT_TRUE(server.Incoming().empty()) << c.name;
  }
}

// On a non-blocking socket a request that arrives in pieces is gathered piece by piece: each receive
// before the last piece says Waiting, keeps what came, and takes no byte past the request; a
// malformed one is refused as soon as the codec would refuse it, without waiting for more.
TEST(CommChannel, NonBlockingReceiveGathersARequestPieceByPiece) {
  const std::string request = WireMessage({{"command", "2"}, {"uuid", std::string(36, 'u')}});
  std::string manyFields;
  for (int i = 0; i < 20; ++i) manyFields += WireField("f" + std::to_string(i), std::string(4000, 'x'));
  const std::string overBudget = WireField("fieldCount", BigEndian32(21)) + manyFields;
  const std::string next = "\x16\x03\x01 the handshake's first bytes";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> cuts;  // where the pieces end, in order; the last piece ends the bytes
    ReceiveCode expected;
  };
  const Case cases[] = {
      {"a byte at a time", request, {}, ReceiveCode::Ok},
      {"cut inside a length and inside a value", request, {2, 6, 30, request.size() - 1}, ReceiveCode::Ok},
      {"no field count first", WireField("command", "2"), {3}, ReceiveCode::NoFieldCount},
      {"a name over the limit",
       WireField("fieldCount", BigEndian32(2)) + BigEndian32(5000),
       {20},
       ReceiveCode::CommunicationError},
      {"past the message budget", overBudget, {100, 40000}, ReceiveCode::CommunicationError},
  };
  for (const Case& c : cases) {
    StreamPair pair;
    ChannelHandler server(pair.a, TransportMode::Tcp);
    ASSERT_TRUE(SetNonBlocking(pair.a, true));
    server.SetNonBlocking(5000);
    std::vector<std::size_t> cuts = c.cuts;
    if (cuts.empty()) {
      for (std::size_t i = 1; i < c.bytes.size(); ++i) cuts.push_back(i);
    }
    cuts.push_back(c.bytes.size());
    std::size_t sent = 0;
    ReceiveCode received = ReceiveCode::Waiting;
    for (const std::size_t cut : cuts) {
      ASSERT_EQ(received, ReceiveCode::Waiting) << c.name << ": ended before byte " << sent;
      const std::string piece = c.bytes.substr(sent, cut - sent) + (cut == c.bytes.size() ? next : "");
      ASSERT_EQ(::send(static_cast<int>(pair.b), piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
      sent = cut;
      received = server.ReceiveMessage(nullptr);
    }
    ASSERT_EQ(received, c.expected) << c.name;
    if (c.expected != ReceiveCode::Ok) continue;
    EXPECT_EQ(server.Incoming().count("uuid"), 1u) << c.name;
    std::string after(next.size(), '\0');
    ASSERT_EQ(SocketReceive(pair.a, after.data(), static_cast<int>(after.size()), false),
              static_cast<int>(after.size()))
        << c.name;
    EXPECT_EQ(after, next) << c.name << ": not a byte past the request";
  }
}

// A reply whose encoded size is exactly `size`: the count field (22 bytes) and one Bytes field.
CCommunicationHandler& FillReply(CCommunicationHandler& handler, std::size_t size) {
  const std::size_t value = size - 22 - 4 - 1 - 4;
  handler.AddField(new unsigned char[value](), static_cast<std::int32_t>(value), CommFieldType::Bytes, "v");
  return handler;
}

TEST(CommChannel, UdpReplyOf508BytesIsOneDatagramAnd509IsDropped) {
  LoopbackUdp server;
  LoopbackUdp phone;
  ChannelHandler handler(server.socket(), TransportMode::Udp);

  FillReply(handler, 509);
  EXPECT_FALSE(handler.SendMessage(&phone.address));
  EXPECT_EQ(handler.Channel().Buffered(), 0);

  handler.ClearOutgoing();
  FillReply(handler, 508);
  ASSERT_TRUE(handler.SendMessage(&phone.address));
  EXPECT_EQ(handler.Channel().Buffered(), 0);
  const unsigned char* buffer = handler.Channel().DatagramBuffer();
  EXPECT_TRUE(std::all_of(buffer, buffer + kDatagramCapacity, [](unsigned char c) { return c == 0; }))
      << "the datagram buffer is wiped after sending";

  char received[1024];
  const ssize_t got = ::recv(phone.fd, received, sizeof received, 0);
  EXPECT_EQ(got, 508) << "only the 508-byte reply arrived, in one piece";
}

TEST(CommChannel, UdpSendsNothingUntilTheLastWriteAndUsesItsAddress) {
  LoopbackUdp server;
  LoopbackUdp phone;
  CommChannel channel;
  channel.SetSocket(server.socket());
  channel.SetMode(TransportMode::Udp);
  SocketAddress nowhere;  // ignored: only the last write's address counts
  EXPECT_EQ(channel.WriteBytes("ab", 2, false, &nowhere), 2);
  EXPECT_EQ(channel.Buffered(), 2);
  char byte;
  EXPECT_EQ(::recv(phone.fd, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(channel.WriteBytes("c", 1, true, &phone.address), 1);
  char received[8] = {};
  EXPECT_EQ(::recv(phone.fd, received, sizeof received, 0), 3);
  EXPECT_STREQ(received, "abc");
}

TEST(CommChannel, UdpReceiveLearnsTheSenderAndRefusesOverlongDatagrams) {
  LoopbackUdp server;
  LoopbackUdp phone;
  ChannelHandler handler(server.socket(), TransportMode::Udp);

  const auto* serverAddress = reinterpret_cast<const sockaddr*>(server.address.storage);
  ASSERT_EQ(::sendto(phone.fd, "", 0, 0, serverAddress, static_cast<socklen_t>(server.address.length)), 0);
  SocketAddress sender;
  sender.length = sizeof sender.storage;
  EXPECT_EQ(handler.ReceiveMessage(&sender), ReceiveCode::Ok) << "an empty datagram counts as received";
  EXPECT_EQ(sender.length, phone.address.length);
  EXPECT_EQ(std::memcmp(sender.storage, phone.address.storage, static_cast<std::size_t>(sender.length)), 0);

  const std::string overlong(509, 'x');
  ASSERT_EQ(::sendto(phone.fd, overlong.data(), overlong.size(), 0, serverAddress,
                     static_cast<socklen_t>(server.address.length)),
            509);
  EXPECT_EQ(handler.ReceiveMessage(&sender), ReceiveCode::DatagramFailed);
}

class TlsChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    serverContext.reset(SSL_CTX_new(TLS_server_method()));
    ASSERT_EQ(SSL_CTX_use_certificate(serverContext.get(), identity.certificate.get()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(serverContext.get(), identity.key.get()), 1);
    clientContext.reset(SSL_CTX_new(TLS_client_method()));
    server.reset(SSL_new(serverContext.get()));
    client.reset(SSL_new(clientContext.get()));
    SSL_set_fd(server.get(), static_cast<int>(pair.a));
    SSL_set_fd(client.get(), static_cast<int>(pair.b));
    std::thread accept([this] { serverAccepted = SSL_accept(server.get()); });
    ASSERT_EQ(SSL_connect(client.get()), 1);
    accept.join();
    ASSERT_EQ(serverAccepted, 1);
  }

  StreamPair pair;
  testing::TestIdentity identity;
  SslPtr<SSL_CTX> serverContext;
  SslPtr<SSL_CTX> clientContext;
  SslPtr<SSL> server;
  SslPtr<SSL> client;
  int serverAccepted = 0;
};

TEST_F(TlsChannel, ReadCollectsPartialRecordsAndStopsOnClose) {
  CommChannel channel;
  channel.SetMode(TransportMode::Tls);
  channel.SetTls(server.get());
  // Two TLS records, 1 byte then 3: one read of 4 still returns 4.
  ASSERT_EQ(SSL_write(client.get(), "a", 1), 1);
  ASSERT_EQ(SSL_write(client.get(), "bcd", 3), 3);
  char buffer[8] = {};
  EXPECT_EQ(channel.ReadBytes(buffer, 4, nullptr), 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(channel.ReadBytes(buffer, 0, nullptr), 0);

  ASSERT_EQ(SSL_write(client.get(), "e", 1), 1);
  SSL_shutdown(client.get());
  pair.CloseB();
  EXPECT_LE(channel.ReadBytes(buffer, 4, nullptr), 0) << "the peer closed before the count was reached";
}

TEST_F(TlsChannel, HandlerMessagesCrossTheTlsConnection) {
  ChannelHandler handler(pair.a, TransportMode::Tls);
  handler.UseTls(server.get());
  handler.AddIntField("errorCode", 0);
  ASSERT_TRUE(handler.SendMessage(nullptr));
  char reply[43];
  int got = 0;
  while (got < 43) {
    const int r = SSL_read(client.get(), reply + got, 43 - got);
    ASSERT_GT(r, 0);
    got += r;
  }
  EXPECT_EQ(std::string(reply, 43), WireMessage({{"errorCode", BigEndian32(0)}}));
}

// Under TLS a request is taken whole from its record, and what follows it in the record, or in
// the next records, is left for the next read; one split across records is still read.
TEST_F(TlsChannel, ReceiveTakesExactlyTheMessageFromItsRecords) {
  const std::string request = WireMessage({{"command", "3"}, {"account", std::string(20, 'a')}});
  ChannelHandler handler(pair.a, TransportMode::Tls);
  handler.UseTls(server.get());
  const std::string whole = request + "next";
  ASSERT_EQ(SSL_write(client.get(), whole.data(), static_cast<int>(whole.size())), static_cast<int>(whole.size()));
  ASSERT_EQ(handler.ReceiveMessage(nullptr), ReceiveCode::Ok);
  EXPECT_EQ(handler.Incoming().count("account"), 1u);

  ASSERT_EQ(SSL_write(client.get(), request.data(), 7), 7);
  ASSERT_EQ(SSL_write(client.get(), request.data() + 7, static_cast<int>(request.size() - 7)),
            static_cast<int>(request.size() - 7));
  ASSERT_EQ(SSL_write(client.get(), "tail", 4), 4);
  char left[4] = {};
  ASSERT_EQ(handler.Channel().ReadBytes(left, 4, nullptr), 4);
  EXPECT_EQ(std::string(left, 4), "next");
  handler.ClearMessages();
  ASSERT_EQ(handler.ReceiveMessage(nullptr), ReceiveCode::Ok);
  EXPECT_EQ(handler.Incoming().count("account"), 1u);
  ASSERT_EQ(handler.Channel().ReadBytes(left, 4, nullptr), 4);
  EXPECT_EQ(std::string(left, 4), "tail");
}

// The command server reads TLS ahead on a non-blocking socket: a record that arrives in many
// segments is still read whole, and a record that came with an earlier one is read from the TLS
// connection's buffer, though the socket has nothing more to give.
TEST_F(TlsChannel, ReadingAheadEachRecordGivesItsMessageHoweverTheSegmentsFall) {
  const std::string first = WireMessage({{"command", "1"}, {"uuid", std::string(36, 'u')}});
  const std::string second = WireMessage({{"command", "3"}, {"account", std::string(20, 'a')}});
  // The phone's records go to memory, to be sent as each case cuts them.
  BIO* written = BIO_new(BIO_s_mem());
  ASSERT_NE(written, nullptr);
  SSL_set0_wbio(client.get(), written);
  SSL_set_read_ahead(server.get(), 1);
  ASSERT_TRUE(SetNonBlocking(pair.a, true));
  struct Case {
    const char* name;
    std::size_t piece;  // bytes per segment
  };
  const Case cases[] = {
      {"both records in one segment", std::size_t{1} << 20}, {"a byte at a time", 1}, {"7 bytes at a time", 7}};
  for (const Case& c : cases) {
    // Fresh records each time: a record carries its sequence number.
    ASSERT_EQ(SSL_write(client.get(), first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
    ASSERT_EQ(SSL_write(client.get(), second.data(), static_cast<int>(second.size())), static_cast<int>(second.size()));
    std::string records(static_cast<std::size_t>(BIO_pending(written)), '\0');
    ASSERT_EQ(BIO_read(written, records.data(), static_cast<int>(records.size())), static_cast<int>(records.size()));
    ChannelHandler handler(pair.a, TransportMode::Tls);
    handler.UseTls(server.get());
    handler.Channel().SetNonBlocking(5000);
    std::vector<std::string> commands;
    for (std::size_t sent = 0; sent < records.size();) {
      const std::size_t size = std::min(c.piece, records.size() - sent);
      ASSERT_EQ(::send(static_cast<int>(pair.b), records.data() + sent, size, 0), static_cast<ssize_t>(size));
      sent += size;
      for (;;) {
        const ReceiveCode received = handler.ReceiveMessage(nullptr);
        if (received == ReceiveCode::Waiting) break;
        ASSERT_EQ(received, ReceiveCode::Ok) << c.name << ", after " << sent << " bytes";
        const CommField& command = handler.Incoming().at("command");
        ASSERT_GT(command.length, 0);
        commands.emplace_back(1, static_cast<char>(command.data.get()[0]));
        handler.ClearMessages();
      }
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"1", "3"})) << c.name;
    char left = 0;
    EXPECT_EQ(SocketReceive(pair.a, &left, 1, false), kSocketWouldBlock) << c.name << ": every byte was read";
  }
}

TEST(LogPeerAddress, LogsTheIpv4TextAndNothingForOtherFamilies) {
  testing::TempFolder folder;
  WideString data;
  ASSERT_TRUE(FromUtf8(folder.path().string(), data));
  SetDataFolderPaths(DataFolderPathsUnder(data));
  std::filesystem::create_directory(folder.path() / "logs");
  testing::WriteWholeFile(folder.path() / "enable_logs.log", "");

  const Logger udp("udp", 3);
  SocketAddress empty;
  LogPeerAddress(udp, empty);
  const auto file = folder.path() / "logs" / ("log_udp_" + CurrentDateTime("date") + ".txt");
  EXPECT_FALSE(std::filesystem::exists(file));

  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(4009);
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr), 1);
  SocketAddress address;
  std::memcpy(address.storage, &v4, sizeof v4);
  address.length = sizeof v4;
  LogPeerAddress(udp, address);
  const std::string text = testing::ReadWholeFile(file);
  EXPECT_NE(text.find("\tRecevied data from: 192.0.2.7\r\n"), std::string::npos) << text;

  SetDataFolderPaths(DataFolderPaths{});
}

}  // namespace
}  // namespace tavrin
