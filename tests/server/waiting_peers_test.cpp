// Peers that hold connections without finishing their requests hold no worker: the owner's phone
// is served beside silent, trickling and stalled connections from many addresses, a request that
// arrives a byte at a time is read whole, a TLS start whose ClientHello comes in the same write
// still handshakes, two requests under TLS in one write are both answered (the second read ahead
// with the first), and a Bluetooth peer silent after a request loses the one session.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handoff/account_hand_off.h"
#include "phone-client/throwaway_identity.h"
#include "server/peer_connection.h"
#include "server/server_fixture.h"
#include "support/wire_bytes.h"
#include "transport/message_codec.h"

namespace tavrin::testing {
namespace {

using std::chrono::milliseconds;

constexpr char kOwnerUuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kStrangerUuid[] = "5d3a6c1e-7b2f-4e8a-9c41-2f6e8d0b7a13";
constexpr int kAttackerAddresses = 64;

bool StillOpen(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Reads one reply from a plain socket (the bytes exactly, as the codec asks for them).
class SocketBytes final : public ByteStream {
 public:
  explicit SocketBytes(int fd) : fd_(fd) {}
  int ReadBytes(void* buffer, int n, SocketAddress*) override {
    return n == 0 ? 0 : static_cast<int>(::recv(fd_, buffer, static_cast<std::size_t>(n), MSG_WAITALL));
  }
  int WriteBytes(const void*, int, bool, const SocketAddress*) override { return -1; }

 private:
  int fd_;
};

// Reads one reply under TLS, as the codec asks for the bytes.
class TlsBytes final : public ByteStream {
 public:
  explicit TlsBytes(SSL* tls) : tls_(tls) {}
  int ReadBytes(void* buffer, int n, SocketAddress*) override {
    int done = 0;
    while (done < n) {
      const int got = SSL_read(tls_, static_cast<char*>(buffer) + done, n - done);
      if (got <= 0) return got;
      done += got;
    }
    return done;
  }
  int WriteBytes(const void*, int, bool, const SocketAddress*) override { return -1; }

 private:
  SSL* tls_;
};

std::int32_t ReplyCode(ByteStream& bytes) {
  CommMessage reply;
  std::int32_t code = TestPhone::kNoReply;
  if (ReceiveStreamMessage(bytes, reply) != ReceiveCode::Ok || reply.count("errorCode") == 0) return code;
  reply["errorCode"].GetInt(code);
  return code;
}

std::int32_t ReplyCode(int fd) {
  SocketBytes bytes(fd);
  return ReplyCode(bytes);
}

// Deadlines far beyond the test, so only the server's way of holding connections is tested.
class WaitingPeers : public ServerFixture {
 protected:
  void SetUp() override {
    timings = ServerTimings{30000, 30000, 30000, kHeldConnections, 30000};
    ServerFixture::SetUp();
  }
  void Pair(const Phone& phone, int address) {
    PeerConnection pairing(address);
    ASSERT_TRUE(pairing.Connected());
    ASSERT_EQ(pairing.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}}), 0);
  }
  std::int32_t Secured(PeerConnection& session, const Phone& phone,
                       const std::vector<std::pair<std::string, std::string>>& command) {
    if (session.Ask({{"command", "2"}, {"uuid", phone.uuid}}) != 0 || !session.StartTls(phone.identity)) return -1;
    return session.Ask(command);
  }
  // The owner's unlock, then LogonUI's logon, so the next unlock finds the hand-off free.
  std::int32_t OwnerUnlocks() {
    PeerConnection unlocking(1);
    const std::int32_t code =
        Secured(unlocking, owner,
                {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", owner.authKey}, {"account", account}});
    if (code != 0) return code;
    // The hand-off follows the reply: waits for it, then logs on.
    AccountHandOff& handOff = host->HandOff();
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    HandOffSnapshot snapshot = handOff.Snapshot();
    while (!snapshot.credentialsReady && std::chrono::steady_clock::now() < giveUpAt) {
      std::this_thread::sleep_for(milliseconds(1));
      snapshot = handOff.Snapshot();
    }
    if (!snapshot.credentialsReady || !handOff.Take(snapshot.number)) return TestPhone::kNoReply;
    handOff.ReportLogon(snapshot.number, true);
    return code;
  }
  Phone owner{kOwnerUuid};
  Phone stranger{kStrangerUuid};
  const std::string account = Utf16("CORP\\owner");
};

TEST_F(WaitingPeers, TheOwnerIsServedBesideManyPeersThatNeverFinishARequest) {
  Pair(owner, 1);
  Pair(stranger, 2);
  PeerConnection registering(1);
  ASSERT_EQ(Secured(registering, owner,
                    {{"command", "3"},
                     {"compMngCommand", "3"},
                     {"authKey", owner.authKey},
                     {"newAccount", account},
                     {"password", Utf16("pw")}}),
            0);

  enum class Attack { Silent, Trickling, StalledAfterTlsStart };
  const struct {
    const char* name;
    Attack attack;
    int perAddress;
  } cases[] = {
      {"silent, one per address", Attack::Silent, 1},
      {"silent, two per address", Attack::Silent, 2},
      {"trickling, one per address", Attack::Trickling, 1},
      {"trickling, two per address", Attack::Trickling, 2},
      {"'2' with a pinned uuid, then no ClientHello, one per address", Attack::StalledAfterTlsStart, 1},
      {"'2' with a pinned uuid, then no ClientHello, two per address", Attack::StalledAfterTlsStart, 2},
  };
  const std::string request = WireMessage({{"command", "9"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<PeerConnection>> attackers;
    for (int address = 2; address < 2 + kAttackerAddresses; ++address) {
      for (int i = 0; i < c.perAddress; ++i) {
        auto attacker = std::make_unique<PeerConnection>(address);
        ASSERT_TRUE(attacker->Connected());
        if (c.attack == Attack::Trickling) {
          ASSERT_EQ(::send(attacker->fd(), request.data(), 1, MSG_NOSIGNAL), 1);
        }
        if (c.attack == Attack::StalledAfterTlsStart) {
          ASSERT_EQ(attacker->Ask({{"command", "2"}, {"uuid", stranger.uuid}}), 0);
        }
        attackers.push_back(std::move(attacker));
      }
    }
    if (c.attack == Attack::Trickling) {
      // Each sends its next byte while the owner's phone connects.
      for (auto& attacker : attackers) ::send(attacker->fd(), request.data() + 1, 1, MSG_NOSIGNAL);
    }
    EXPECT_EQ(OwnerUnlocks(), 0) << "the owner's unlock is served";
    std::size_t open = 0;
    for (const auto& attacker : attackers) open += StillOpen(attacker->fd()) ? 1 : 0;
    EXPECT_EQ(open, attackers.size()) << "served while every attacker still held its connection";
  }
}

TEST_F(WaitingPeers, ARequestThatArrivesAByteAtATimeIsReadWhole) {
  Pair(owner, 1);
  PeerConnection phone(1);
  ASSERT_TRUE(phone.Connected());
  const int on = 1;
  ::setsockopt(phone.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A TLS start, each byte its own segment, then the handshake: the request's end is found exactly.
  const std::string request = WireMessage({{"command", "2"}, {"uuid", owner.uuid}});
  for (const char byte : request) {
    ASSERT_EQ(::send(phone.fd(), &byte, 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(milliseconds(1));  // spreads the bytes over many reads
  }
  ASSERT_EQ(ReplyCode(phone.fd()), 0);
  ASSERT_TRUE(phone.StartTls(owner.identity));
  EXPECT_EQ(phone.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", owner.authKey}}), 1301)
      << "the session goes on under TLS";
}

TEST_F(WaitingPeers, ATlsStartAndItsClientHelloInOneWriteStillHandshake) {
  Pair(owner, 1);
  PeerConnection phone(1);
  ASSERT_TRUE(phone.Connected());
  SslPtr<SSL_CTX> context = phone::ClientContext(owner.identity);
  ASSERT_TRUE(context);
  SslPtr<SSL> tls(SSL_new(context.get()));
  ASSERT_TRUE(tls);
  // The ClientHello is made into memory first, so it can follow the request in the same write.
  BIO* hello = BIO_new(BIO_s_mem());
  BIO* nothing = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(nothing, -1);
  SSL_set_bio(tls.get(), nothing, hello);
  ASSERT_EQ(SSL_connect(tls.get()), -1);
  ASSERT_EQ(SSL_get_error(tls.get(), -1), SSL_ERROR_WANT_READ);
  char* helloBytes = nullptr;
  const long helloSize = BIO_get_mem_data(hello, &helloBytes);
  ASSERT_GT(helloSize, 0);
  const std::string both = WireMessage({{"command", "2"}, {"uuid", owner.uuid}}) +
                           std::string(helloBytes, static_cast<std::size_t>(helloSize));
  ASSERT_EQ(::send(phone.fd(), both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
  ASSERT_EQ(ReplyCode(phone.fd()), 0) << "the clear reply comes before the server's handshake";
  BIO* socket = BIO_new_socket(phone.fd(), BIO_NOCLOSE);
  SSL_set_bio(tls.get(), socket, socket);  // frees the memory BIOs
  ASSERT_EQ(SSL_connect(tls.get()), 1) << "the handshake goes on from the ClientHello the server kept";
  const std::string check = WireMessage({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", owner.authKey}});
  ASSERT_EQ(SSL_write(tls.get(), check.data(), static_cast<int>(check.size())), static_cast<int>(check.size()));
  char reply[256];
  EXPECT_GT(SSL_read(tls.get(), reply, sizeof reply), 0) << "the session answers under TLS";
}

TEST_F(WaitingPeers, TwoRequestsUnderTlsInOneWriteAreBothAnswered) {
  Pair(owner, 1);
  PeerConnection phone(1);
  ASSERT_TRUE(phone.Connected());
  const std::string start = WireMessage({{"command", "2"}, {"uuid", owner.uuid}});
  ASSERT_EQ(::send(phone.fd(), start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  ASSERT_EQ(ReplyCode(phone.fd()), 0);
  SslPtr<SSL_CTX> context = phone::ClientContext(owner.identity);
  ASSERT_TRUE(context);
  SslPtr<SSL> tls(SSL_new(context.get()));
  ASSERT_TRUE(tls);
  ASSERT_EQ(SSL_set_fd(tls.get(), phone.fd()), 1);
  ASSERT_EQ(SSL_connect(tls.get()), 1);
  // Both requests are written into memory first, a record each, so they reach the server in one
  // write: a pairing, which the session goes on after, then a check, which ends it.
  BIO* held = BIO_new(BIO_s_mem());
  ASSERT_NE(held, nullptr);
  SSL_set0_wbio(tls.get(), held);
  const std::string pairing =
      WireMessage({{"command", "1"}, {"uuid", stranger.uuid}, {"certificate", stranger.CertificatePem()}});
  const std::string check = WireMessage({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", owner.authKey}});
  ASSERT_EQ(SSL_write(tls.get(), pairing.data(), static_cast<int>(pairing.size())), static_cast<int>(pairing.size()));
  ASSERT_EQ(SSL_write(tls.get(), check.data(), static_cast<int>(check.size())), static_cast<int>(check.size()));
  char* heldBytes = nullptr;
  const long heldSize = BIO_get_mem_data(held, &heldBytes);
  ASSERT_GT(heldSize, 0);
  const std::string both(heldBytes, static_cast<std::size_t>(heldSize));
  SSL_set0_wbio(tls.get(), BIO_new_socket(phone.fd(), BIO_NOCLOSE));  // frees the memory BIO
  ASSERT_EQ(::send(phone.fd(), both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
  TlsBytes replies(tls.get());
  EXPECT_EQ(ReplyCode(replies), 0) << "the pairing";
  EXPECT_EQ(ReplyCode(replies), 1301) << "the check, served from what was read with the pairing";
}

// Every bound but the command's far beyond the test, so only the command bound can end the session.
class BluetoothPeers : public ServerFixture {
 protected:
  void SetUp() override {
    timings = ServerTimings{30000, 30000, 30000, kHeldConnections, 500};
    ServerFixture::SetUp();
  }
  Phone owner{kOwnerUuid};
  Phone stranger{kStrangerUuid};
};

TEST_F(BluetoothPeers, APeerSilentAfterARequestLosesTheSessionAndTheNextPhoneIsServed) {
  const std::string rfcomm = (folder.path() / "radio" / "rfcomm-1").string();
  TestPhone silent;
  ASSERT_TRUE(silent.ConnectUnix(rfcomm));
  ASSERT_TRUE(silent.Receive()) << "the scan reply";
  ASSERT_EQ(silent.Ask({{"command", "1"}, {"uuid", stranger.uuid}, {"certificate", stranger.CertificatePem()}}), 0);
  EXPECT_TRUE(silent.ServerClosed()) << "the next message was owed within the command bound";

  TestPhone next;
  ASSERT_TRUE(next.ConnectUnix(rfcomm));
  ASSERT_TRUE(next.Receive()) << "the next phone gets the session";
  EXPECT_EQ(next.Ask({{"command", "1"}, {"uuid", owner.uuid}, {"certificate", owner.CertificatePem()}}), 0);
}

}  // namespace
}  // namespace tavrin::testing
