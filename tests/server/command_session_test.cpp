// The command server end to end over loopback: pairing, the TLS start, account commands, the
// unlock hand-off, and every error code the phone can reach from the wire.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "server/server_fixture.h"
#include "support/wire_bytes.h"

namespace tavrin::testing {
namespace {

constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kUuidB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class CommandSession : public ServerFixture {
 protected:
  // Pairs phone on a connection of its own; the pairing's errorCode.
  std::int32_t Pair(const Phone& phone) {
    TestPhone connection;
    EXPECT_TRUE(connection.ConnectTcp());
    return connection.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}});
  }

  // A connection raised to TLS for phone, ready for one account command.
  std::unique_ptr<TestPhone> Secure(const Phone& phone) {
    auto connection = std::make_unique<TestPhone>();
    EXPECT_TRUE(connection->ConnectTcp());
    EXPECT_EQ(connection->Ask({{"command", "2"}, {"uuid", phone.uuid}}), 0);
    const SslPtr<X509> pc = PcCertificate();
    EXPECT_TRUE(connection->StartTls(&phone.identity, pc.get()));
    return connection;
  }

  std::int32_t Account(const Phone& phone, std::vector<std::pair<std::string, std::string>> fields) {
    auto connection = Secure(phone);
    fields.insert(fields.begin(), {{"command", "3"}, {"authKey", phone.authKey}});
    const std::int32_t code = connection->Ask(fields);
    EXPECT_TRUE(connection->ServerClosed()) << "an account command always ends the connection";
    return code;
  }

  Phone alice{kUuidA};
};

TEST_F(CommandSession, TwoPairingsOnOneConnectionAreBothAnswered) {
  TestPhone phone;
  ASSERT_TRUE(phone.ConnectTcp());
  const std::string pem = alice.CertificatePem();
  EXPECT_EQ(phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", pem}}), 0);
  EXPECT_EQ(phone.Field("certificate"), PcCertificatePem());
  EXPECT_EQ(phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", pem}}), 0) << "same certificate again";
  EXPECT_EQ(phone.Field("certificate"), PcCertificatePem());

  Phone impostor{kUuidA};
  EXPECT_EQ(phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", impostor.CertificatePem()}}), 1101);
  EXPECT_FALSE(phone.Has("certificate"));
  EXPECT_EQ(phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", "not a certificate"}}), 1101)
      << "a failed pairing keeps the connection open";
  EXPECT_EQ(ReadWholeFile(folder.path() / "Tavrin" / "devices" / kUuidA / "certificate.pem"), pem)
      << "the pinned certificate is unchanged";
  EXPECT_NE(LogText("main").find("Failed to parse certificate from string!"), std::string::npos);
}

TEST_F(CommandSession, PairThenTlsThenEveryAccountCommand) {
  ASSERT_EQ(Pair(alice), 0);
  EXPECT_EQ(Account(alice, {{"compMngCommand", "2"}}), 1301) << "no record yet";
  EXPECT_EQ(Account(alice, {{"compMngCommand", "3"}, {"newAccount", Utf16("CORP\\alice")}, {"password", Utf16("pw1")}}),
            0);
  EXPECT_EQ(Account(alice, {{"compMngCommand", "3"}, {"newAccount", Utf16("CORP\\alice")}, {"password", Utf16("pw1")}}),
            1301)
      << "the name is taken";
  EXPECT_EQ(Account(alice, {{"compMngCommand", "2"}}), 0);
  EXPECT_EQ(Account(alice, {{"compMngCommand", "4"}, {"account", Utf16("CORP\\alice")}, {"password", Utf16("pw2")}}),
            0);

  EXPECT_EQ(Account(alice, {{"compMngCommand", "6"}, {"account", Utf16("CORP\\alice")}}), 0);
  {
    const HandOffSnapshot handOff = host->HandOff().Snapshot();
    EXPECT_TRUE(handOff.credentialsReady);
    EXPECT_EQ(handOff.userName, WideString(u"alice"));
    EXPECT_EQ(handOff.domain, WideString(u"CORP"));
    const std::optional<SecretWideText> password = host->HandOff().Take(handOff.number);
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(WideString(password->data(), password->size()), u"pw2");
  }
  EXPECT_EQ(receiver.calls.load(), 1);
  EXPECT_EQ(receiver.unlockedCalls.load(), 1) << "CredentialsChanged runs outside the hand-off lock";

  EXPECT_EQ(Account(alice, {{"compMngCommand", "5"}, {"account", Utf16("CORP\\alice")}}), 0);
  EXPECT_EQ(Account(alice, {{"compMngCommand", "2"}}), 1301) << "removing the last account deletes the record";
  EXPECT_EQ(Account(alice, {{"compMngCommand", "7"}, {"uuid", alice.uuid}}), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Tavrin" / "devices" / kUuidA));

  TestPhone afterUnpair;
  ASSERT_TRUE(afterUnpair.ConnectTcp());
  EXPECT_EQ(afterUnpair.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
  EXPECT_FALSE(afterUnpair.StartTls(&alice.identity)) << "an unpaired phone cannot raise TLS";
}

TEST_F(CommandSession, AnUnlockIsAnsweredBeforeLogonUiIsTold) {
  ASSERT_EQ(Pair(alice), 0);
  ASSERT_EQ(Account(alice, {{"compMngCommand", "3"}, {"newAccount", Utf16("alice")}, {"password", Utf16("pw")}}), 0);
  auto connection = Secure(alice);
  receiver.watchedPhone = connection->fd();
  // The reply is left unread until LogonUI has been told, so the notification finds it waiting.
  ASSERT_TRUE(connection->Send(
      {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", alice.authKey}, {"account", Utf16("alice")}}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (receiver.calls.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  receiver.watchedPhone = -1;
  ASSERT_TRUE(connection->Receive());
  EXPECT_EQ(connection->ErrorCode(), 0);
  EXPECT_EQ(receiver.calls.load(), 1);
  EXPECT_EQ(receiver.callsAfterReply.load(), 1) << "the phone's reply went out before the hand-off told LogonUI";
}

struct HandOffCase {
  const char* account;
  const char16_t* userName;
  const char16_t* domain;  // null: none
};

class HandOffTexts : public CommandSession, public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(HandOffTexts, SplitAtTheFirstBackslash) {
  ASSERT_EQ(Pair(alice), 0);
  const std::string account = Utf16(GetParam().account);
  ASSERT_EQ(Account(alice, {{"compMngCommand", "3"}, {"newAccount", account}, {"password", Utf16("secret")}}), 0);
  ASSERT_EQ(Account(alice, {{"compMngCommand", "6"}, {"account", account}}), 0);
  const HandOffSnapshot handOff = host->HandOff().Snapshot();
  EXPECT_EQ(handOff.userName, WideString(GetParam().userName));
  if (GetParam().domain == nullptr) {
    EXPECT_FALSE(handOff.domain.has_value());
  } else {
    EXPECT_EQ(handOff.domain, WideString(GetParam().domain));
  }
}

INSTANTIATE_TEST_SUITE_P(Accounts, HandOffTexts,
                         ::testing::Values(HandOffCase{"CORP\\alice", u"alice", u"CORP"},
                                           HandOffCase{"alice", u"alice", nullptr},
                                           HandOffCase{"A\\B\\C", u"B\\C", u"A"}));

// Requests that reach the server in one segment under TLS are each answered: the server reads
// TLS ahead, so the second already sits in the TLS connection, not in the socket, once the first
// has been read.
TEST_F(CommandSession, RequestsInOneSegmentUnderTlsAreEachAnswered) {
  ASSERT_EQ(Pair(alice), 0);
  auto connection = Secure(alice);
  int cork = 1;
  ASSERT_EQ(::setsockopt(connection->fd(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork), 0);
  ASSERT_TRUE(connection->Send({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}));
  ASSERT_TRUE(connection->Send({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}));
  cork = 0;
  ASSERT_EQ(::setsockopt(connection->fd(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork), 0);
  ASSERT_TRUE(connection->Receive());
  EXPECT_EQ(connection->ErrorCode(), 0) << "the pairing under TLS";
  ASSERT_TRUE(connection->Receive());
  EXPECT_EQ(connection->ErrorCode(), 1301) << "the account check: no record yet";
}

TEST_F(CommandSession, UnpairOverTlsLeavesAnotherPhonesFolder) {
  Phone bob{kUuidB};
  bob.authKey = std::string(32, 'b');
  ASSERT_EQ(Pair(alice), 0);
  ASSERT_EQ(Pair(bob), 0);
  ASSERT_EQ(Account(alice, {{"compMngCommand", "3"}, {"newAccount", Utf16("alice")}, {"password", Utf16("pw")}}), 0);
  EXPECT_EQ(Account(alice, {{"compMngCommand", "7"}, {"uuid", bob.uuid}}), 0);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "Tavrin" / "devices" / kUuidB / "certificate.pem"))
      << "a phone can unpair only itself over TLS";
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "Tavrin" / "devices" / kUuidA));
  EXPECT_EQ(Account(alice, {{"compMngCommand", "2"}}), 1301) << "its own record is gone";
}

// One request on a fresh plain connection: the exact reply bytes, then whether the server closed.
struct WireCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> request;
  std::int32_t errorCode;
  bool staysOpen;
};

class PlainErrors : public CommandSession, public ::testing::WithParamInterface<WireCase> {};

TEST_P(PlainErrors, ReplyAndConnectionState) {
  ASSERT_EQ(Pair(alice), 0);
  TestPhone phone;
  ASSERT_TRUE(phone.ConnectTcp());
  ASSERT_TRUE(phone.Send(GetParam().request));
  ASSERT_TRUE(phone.Receive());
  EXPECT_EQ(phone.ErrorCode(), GetParam().errorCode);
  EXPECT_TRUE(phone.Has("fieldCount"));
  EXPECT_EQ(phone.FieldCount(), 2u) << "an error reply is \"errorCode\" alone";
  if (GetParam().staysOpen) {
    EXPECT_EQ(phone.Ask({{"command", "9"}}), 1002) << "the connection is still served";
  } else {
    EXPECT_TRUE(phone.ServerClosed());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, PlainErrors,
    ::testing::Values(
        WireCase{"empty_command", {{"command", ""}}, 1008, false},
        WireCase{"unknown_command", {{"command", "9"}}, 1002, false},
        WireCase{"two_byte_command_counts_its_first", {{"command", "9x"}}, 1002, false},
        WireCase{"account_command_before_tls", {{"command", "3"}, {"compMngCommand", "2"}}, 1303, false},
        WireCase{
            "uuid_of_35_bytes", {{"command", "1"}, {"uuid", std::string(35, 'u')}, {"certificate", "x"}}, -2, true},
        WireCase{
            "uuid_of_37_bytes", {{"command", "1"}, {"uuid", std::string(37, 'u')}, {"certificate", "x"}}, -2, true},
        // A uuid names the phone's folder: one holding a control character or DEL is as malformed.
        WireCase{"uuid_with_del",
                 {{"command", "1"}, {"uuid", std::string(35, 'u') + "\x7F"}, {"certificate", "x"}},
                 -2,
                 true},
        WireCase{"uuid_with_u0001",
                 {{"command", "1"}, {"uuid", "\x01" + std::string(35, 'u')}, {"certificate", "x"}},
                 -2,
                 true},
        WireCase{"uuid_with_u001f",
                 {{"command", "1"}, {"uuid", std::string(35, 'u') + "\x1F"}, {"certificate", "x"}},
                 -2,
                 true},
        WireCase{"uuid_with_u0085",
                 {{"command", "1"}, {"uuid", std::string(34, 'u') + "\xC2\x85"}, {"certificate", "x"}},
                 -2,
                 true},
        WireCase{"pairing_without_certificate", {{"command", "1"}, {"uuid", kUuidB}}, 1001, true},
        WireCase{"pairing_without_anything", {{"command", "1"}}, 1001, true},
        WireCase{"pairing_with_empty_uuid", {{"command", "1"}, {"uuid", ""}, {"certificate", "x"}}, 1008, true},
        WireCase{"tls_without_uuid", {{"command", "2"}}, 1001, false},
        WireCase{"tls_with_empty_uuid", {{"command", "2"}, {"uuid", ""}}, 1008, false}),
    [](const auto& param) { return std::string(param.param.label); });

// A request whose last value is empty, over each transport, with the server's real idle time-out:
// it is answered at once, not when the time-out ends the wait for bytes that never come.
enum class Transport { Tcp, Bluetooth, Tls };
struct EmptyLastFieldCase {
  const char* label;
  Transport transport;
  std::vector<std::pair<std::string, std::string>> request;  // sent in this order
  std::int32_t errorCode;
};

class EmptyLastField : public CommandSession, public ::testing::WithParamInterface<EmptyLastFieldCase> {
 protected:
  void SetUp() override {
    timings = ServerTimings{};
    CommandSession::SetUp();
  }
};

TEST_P(EmptyLastField, IsAnsweredAtOnce) {
  const EmptyLastFieldCase& c = GetParam();
  ASSERT_EQ(Pair(alice), 0);
  TestPhone phone;
  if (c.transport == Transport::Bluetooth) {
    const auto radio = folder.path() / "radio";
    for (int i = 0; i < 1000 && !std::filesystem::exists(radio / "service-1.json"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(phone.ConnectUnix((radio / "rfcomm-1").string()));
    ASSERT_TRUE(phone.Receive()) << "the scan reply";
  } else {
    ASSERT_TRUE(phone.ConnectTcp());
  }
  if (c.transport == Transport::Tls) {
    ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    const SslPtr<X509> pc = PcCertificate();
    ASSERT_TRUE(phone.StartTls(&alice.identity, pc.get()));
  }
  std::vector<std::pair<std::string, std::string>> request = c.request;
  for (auto& field : request) {
    if (field.second == "<authKey>") field.second = alice.authKey;
  }
  ASSERT_TRUE(phone.SendRaw(WireMessage(request)));
  ASSERT_TRUE(phone.Receive()) << "no reply within the phone's wait";
  EXPECT_EQ(phone.ErrorCode(), c.errorCode);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, EmptyLastField,
    ::testing::Values(
        EmptyLastFieldCase{"tcp_empty_command", Transport::Tcp, {{"command", ""}}, 1008},
        EmptyLastFieldCase{"tcp_tls_with_empty_uuid", Transport::Tcp, {{"command", "2"}, {"uuid", ""}}, 1008},
        EmptyLastFieldCase{"tcp_pairing_with_empty_certificate",
                           Transport::Tcp,
                           {{"command", "1"}, {"uuid", kUuidB}, {"certificate", ""}},
                           1008},
        EmptyLastFieldCase{"bluetooth_empty_command", Transport::Bluetooth, {{"command", ""}}, 1008},
        EmptyLastFieldCase{"tls_check_with_empty_account",
                           Transport::Tls,
                           {{"command", "3"}, {"compMngCommand", "2"}, {"authKey", "<authKey>"}, {"account", ""}},
                           1301}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(CommandSession, NoCommandGetsThe43ByteReply) {
  TestPhone phone;
  ASSERT_TRUE(phone.ConnectTcp());
  ASSERT_TRUE(phone.Send({{"other", "1"}}));
  char reply[64];
  const ssize_t got = ::recv(phone.fd(), reply, sizeof reply, MSG_WAITALL);
  EXPECT_EQ(std::string(reply, static_cast<std::size_t>(got > 0 ? got : 0)),
            WireMessage({{"errorCode", BigEndian32(1004)}}))
      << "exactly one 43-byte reply, then the connection closes";
}

// The PC ended the connection: closed it, or reset it because bytes the phone sent were left unread.
bool PcEnded(TestPhone& phone) {
  timeval wait{5, 0};
  ::setsockopt(phone.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte;
  const ssize_t got = ::recv(phone.fd(), &byte, 1, 0);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Leniencies a phone must not rely on, kept as they are: a count field is read by its first 4 bytes,
// and a count of 1 or less makes a message of the count field alone, which has no "command" (the
// field after it is never read).
TEST_F(CommandSession, ACountFieldIsReadByItsFirstFourBytes) {
  struct Case {
    const char* what;
    std::string count;
    std::int32_t errorCode;
  };
  const Case cases[] = {
      {"a count of 0", BigEndian32(0), 1004},
      {"a count of -1", BigEndian32(0xFFFFFFFF), 1004},
      {"a count of 1", BigEndian32(1), 1004},
      {"8 bytes whose first 4 count 2", BigEndian32(2) + BigEndian32(0), 1002},
      {"8 bytes whose first 4 count 0", BigEndian32(0) + BigEndian32(2), 1004},
  };
  for (const Case& c : cases) {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectTcp()) << c.what;
    ASSERT_TRUE(phone.SendRaw(WireField("fieldCount", c.count) + WireField("command", "9"))) << c.what;
    ASSERT_TRUE(phone.Receive()) << c.what;
    EXPECT_EQ(phone.ErrorCode(), c.errorCode) << c.what;
    EXPECT_TRUE(PcEnded(phone)) << c.what;
  }
}

TEST_F(CommandSession, PairingWithoutTheComputersCertificateGets1102) {
  TestPhone first;  // the server has loaded its identity once it answers
  ASSERT_TRUE(first.ConnectTcp());
  ASSERT_EQ(first.Ask({{"command", "9"}}), 1002);
  std::filesystem::remove(folder.path() / "Tavrin" / "certificate.pem");
  EXPECT_EQ(Pair(alice), 1102);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "Tavrin" / "devices" / kUuidA / "certificate.pem"))
      << "the phone's certificate is pinned all the same";
}

class NoStore : public ServerFixture {
 protected:
  void SetUp() override {
    startServers = false;
    ServerFixture::SetUp();
    host = std::make_unique<ServerHost>(&receiver, nullptr, RealServerProcedures(), kTestTimings, HandOffClock{},
                                        moduleSettings);
    host->StartServers();
  }
};

TEST_F(NoStore, AccountCommandsGetMinusTwo) {
  Phone alice{kUuidA};
  TestPhone phone;
  ASSERT_TRUE(phone.ConnectTcp());
  ASSERT_EQ(phone.Ask({{"command", "1"}, {"uuid", alice.uuid}, {"certificate", alice.CertificatePem()}}), 0);
  ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
  const SslPtr<X509> pc = PcCertificate();
  ASSERT_TRUE(phone.StartTls(&alice.identity, pc.get()));
  EXPECT_EQ(phone.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}), -2);
}

struct AccountCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> fields;  // after "command" '3'
  std::int32_t errorCode;                                   // kNoReply: the connection closes without a reply
};
constexpr std::int32_t kNoReply = -999999;

class AccountErrors : public CommandSession, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountErrors, ReplyThenClose) {
  ASSERT_EQ(Pair(alice), 0);
  ASSERT_EQ(Account(alice, {{"compMngCommand", "3"}, {"newAccount", Utf16("alice")}, {"password", Utf16("pw")}}), 0);
  auto connection = Secure(alice);
  std::vector<std::pair<std::string, std::string>> request{{"command", "3"}};
  for (const auto& field : GetParam().fields) request.push_back(field);
  ASSERT_TRUE(connection->Send(request));
  if (GetParam().errorCode == kNoReply) {
    EXPECT_FALSE(connection->Receive()) << "no reply";
  } else {
    ASSERT_TRUE(connection->Receive());
    EXPECT_EQ(connection->ErrorCode(), GetParam().errorCode);
    EXPECT_TRUE(connection->ServerClosed());
  }
  EXPECT_FALSE(host->HandOff().Snapshot().credentialsReady) << "nothing handed over";
}

const std::string kKey(32, 'k');
const std::string kWrongKey(32, 'w');

INSTANTIATE_TEST_SUITE_P(
    Wire, AccountErrors,
    ::testing::Values(
        AccountCase{"wrong_key", {{"compMngCommand", "6"}, {"authKey", kWrongKey}, {"account", Utf16("alice")}}, 1301},
        AccountCase{"unknown_account", {{"compMngCommand", "6"}, {"authKey", kKey}, {"account", Utf16("carol")}}, 1301},
        AccountCase{"sub_command_8", {{"compMngCommand", "8"}, {"authKey", kKey}}, 1301},
        AccountCase{"no_sub_command", {{"authKey", kKey}}, kNoReply},
        AccountCase{"empty_sub_command", {{"compMngCommand", ""}, {"authKey", kKey}}, kNoReply},
        AccountCase{"no_key", {{"compMngCommand", "2"}}, kNoReply},
        AccountCase{"short_key", {{"compMngCommand", "2"}, {"authKey", std::string(31, 'k')}}, kNoReply},
        // A longer key is used by its first 32 bytes: a leniency kept for phones that send more.
        AccountCase{"long_key_opens_by_its_first_32_bytes", {{"compMngCommand", "2"}, {"authKey", kKey + "tail"}}, 0},
        AccountCase{"unlock_without_account", {{"compMngCommand", "6"}, {"authKey", kKey}}, kNoReply},
        AccountCase{"register_without_password",
                    {{"compMngCommand", "3"}, {"authKey", kKey}, {"newAccount", Utf16("x")}},
                    kNoReply},
        AccountCase{
            "register_without_name", {{"compMngCommand", "3"}, {"authKey", kKey}, {"password", Utf16("x")}}, kNoReply},
        AccountCase{"change_with_nothing_to_change",
                    {{"compMngCommand", "4"}, {"authKey", kKey}, {"account", Utf16("alice")}},
                    kNoReply},
        AccountCase{
            "change_of_the_name_alone",
            {{"compMngCommand", "4"}, {"authKey", kKey}, {"account", Utf16("alice")}, {"newAccount", Utf16("al")}},
            0},
        AccountCase{"register_with_a_control_character",
                    {{"compMngCommand", "3"},
                     {"authKey", kKey},
                     {"newAccount", Utf16(std::string("alice\0"
                                                      "1",
                                                      7))},
                     {"password", Utf16("x")}},
                    1301},
        AccountCase{"register_with_u0000_in_the_password",
                    {{"compMngCommand", "3"},
                     {"authKey", kKey},
                     {"newAccount", Utf16("bob")},
                     {"password", Utf16(std::string("ab\0cd", 5))}},
                    1301},
        AccountCase{
            "register_with_an_empty_user_part",
            {{"compMngCommand", "3"}, {"authKey", kKey}, {"newAccount", Utf16("CORP\\")}, {"password", Utf16("x")}},
            1301},
        AccountCase{"change_onto_its_own_name",
                    {{"compMngCommand", "4"},
                     {"authKey", kKey},
                     {"account", Utf16("alice")},
                     {"newAccount", Utf16("alice")},
                     {"password", Utf16("new")}},
                    0},
        AccountCase{"remove_without_account", {{"compMngCommand", "5"}, {"authKey", kKey}}, kNoReply},
        AccountCase{"unpair_without_uuid", {{"compMngCommand", "7"}, {"authKey", kKey}}, kNoReply}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace tavrin::testing
