// Per-handshake trust: only the certificate pinned for the uuid of the '2' request, presented by the
// phone that holds its key, raises a connection to TLS. Every failure frees the server for the next
// phone.
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <chrono>

#include "server/server_fixture.h"
#include "support/wire_bytes.h"

namespace tavrin::testing {
namespace {

constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kUuidB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class TlsHandshake : public ServerFixture {
 protected:
  void PairOver(const Phone& phone) {
    TestPhone connection;
    ASSERT_TRUE(connection.ConnectTcp());
    ASSERT_EQ(connection.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}}), 0);
  }

  // After a failed handshake the next, proper phone is served at once.
  void ExpectServerFree() {
    TestPhone next;
    ASSERT_TRUE(next.ConnectTcp());
    EXPECT_EQ(next.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    const SslPtr<X509> pc = PcCertificate();
    EXPECT_TRUE(next.StartTls(&alice.identity, pc.get()));
    EXPECT_EQ(next.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}), 1301);
  }

  Phone alice{kUuidA};
  Phone bob{kUuidB};
};

TEST_F(TlsHandshake, RefusesNoCertificateAnotherPhonesAndASignedOne) {
  PairOver(alice);
  PairOver(bob);

  {
    TestPhone none;
    ASSERT_TRUE(none.ConnectTcp());
    ASSERT_EQ(none.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    EXPECT_FALSE(none.StartTls(nullptr) &&
                 none.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}) != -999999);
  }
  {
    // Bob's certificate is pinned (and was trusted for his own connections) but not for Alice's uuid.
    TestPhone other;
    ASSERT_TRUE(other.ConnectTcp());
    ASSERT_EQ(other.Ask({{"command", "2"}, {"uuid", bob.uuid}}), 0);
    ASSERT_TRUE(other.StartTls(&bob.identity));
    other.Close();
    TestPhone swapped;
    ASSERT_TRUE(swapped.ConnectTcp());
    ASSERT_EQ(swapped.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    EXPECT_FALSE(swapped.StartTls(&bob.identity) &&
                 swapped.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}) != -999999);
  }
  {
    // A certificate issued by Alice's pinned certificate is not Alice's certificate.
    TestIdentity child;
    X509_set_issuer_name(child.certificate.get(), X509_get_subject_name(alice.identity.certificate.get()));
    ASSERT_GT(X509_sign(child.certificate.get(), alice.identity.key.get(), EVP_sha256()), 0);
    TestPhone signedPhone;
    ASSERT_TRUE(signedPhone.ConnectTcp());
    ASSERT_EQ(signedPhone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    EXPECT_FALSE(signedPhone.StartTls(&child) &&
                 signedPhone.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}) != -999999);
  }
  ExpectServerFree();
}

TEST_F(TlsHandshake, SilentClientIsDroppedAfterTheIdleTimeout) {
  PairOver(alice);
  TestPhone silent;
  ASSERT_TRUE(silent.ConnectTcp());
  ASSERT_EQ(silent.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
  // The phone never starts its handshake: the server gives up after the idle time-out (3 s here).
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ServerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ExpectServerFree();
}

TEST_F(TlsHandshake, ConnectionThatNeverSpeaksBlocksNobodyBeyondTheTimeout) {
  PairOver(alice);
  TestPhone silent;
  ASSERT_TRUE(silent.ConnectTcp());
  ExpectServerFree();  // waits in the listen queue until the silent one is dropped
}

// A phone that keeps one TLS context and its session, and offers the session on its next
// connection, as phone TLS stacks cache sessions per host and port: every handshake is a full one,
// with the phone's certificate checked again. (OpenSSL 3.0's client sends no ticket back to this
// server; the GnuTLS client below does, and was refused with an internal error while the server
// issued tickets.)
TEST_F(TlsHandshake, AnOfferedSessionIsDeclinedAndTheHandshakeIsFull) {
  PairOver(alice);
  const SslPtr<X509> pc = PcCertificate();
  SslPtr<SSL_CTX> app(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_use_certificate(app.get(), alice.identity.certificate.get());
  SSL_CTX_use_PrivateKey(app.get(), alice.identity.key.get());
  SslPtr<SSL_SESSION> saved;
  for (int connection = 0; connection < 3; ++connection) {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectTcp());
    ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    ASSERT_TRUE(phone.StartTls(&alice.identity, pc.get(), saved.get(), app.get())) << "connection " << connection;
    EXPECT_FALSE(phone.SessionReused());
    EXPECT_EQ(phone.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}), 1301);
    saved = phone.Session();
    ASSERT_TRUE(saved);
  }
}

// GnuTLS as the phone's TLS stack: a client session with alice's key and certificate, on TLS 1.2.
class GnuTlsPhone {
 public:
  explicit GnuTlsPhone(const TestIdentity& identity) {
    const std::string certificatePem = CertificatePem(identity.certificate.get());
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* keyData = nullptr;
    const long keySize = BIO_get_mem_data(keyBio, &keyData);
    const gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(const_cast<char*>(certificatePem.data())),
                                     static_cast<unsigned>(certificatePem.size())};
    const gnutls_datum_t key{reinterpret_cast<unsigned char*>(keyData), static_cast<unsigned>(keySize)};
    ready_ = gnutls_certificate_allocate_credentials(&credentials_) == 0 &&
             gnutls_certificate_set_x509_key_mem(credentials_, &certificate, &key, GNUTLS_X509_FMT_PEM) == 0 &&
             gnutls_init(&session_, GNUTLS_CLIENT) == 0 &&
             gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-TLS1.2", nullptr) == 0 &&
             gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_) == 0;
    BIO_free(keyBio);
  }
  GnuTlsPhone(const GnuTlsPhone&) = delete;
  GnuTlsPhone& operator=(const GnuTlsPhone&) = delete;
  ~GnuTlsPhone() {
    if (session_ != nullptr) gnutls_deinit(session_);
    if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
  }

  // The handshake over fd, offering `resume` (what SavedSession gave on an earlier connection);
  // 0 or GnuTLS's error.
  int Handshake(int fd, const std::string& resume = std::string()) {
    if (!ready_) return GNUTLS_E_INTERNAL_ERROR;
    if (!resume.empty()) gnutls_session_set_data(session_, resume.data(), resume.size());
    gnutls_transport_set_int(session_, fd);
    gnutls_handshake_set_timeout(session_, 10000);
    int result = 0;
    do {
      result = gnutls_handshake(session_);
    } while (result < 0 && gnutls_error_is_fatal(result) == 0);
    return result;
  }

  // The account command "check" inside the connection, as raw wire bytes; the reply's bytes.
  std::string Check(const std::string& authKey, std::size_t replySize) {
    const std::string request = WireMessage({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", authKey}});
    if (gnutls_record_send(session_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
    std::string reply(replySize, '\0');
    std::size_t got = 0;
    while (got < replySize) {
      const ssize_t r = gnutls_record_recv(session_, reply.data() + got, replySize - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    reply.resize(got);
    return reply;
  }

  std::string SavedSession() const {
    gnutls_datum_t data{nullptr, 0};
    if (gnutls_session_get_data2(session_, &data) != 0) return {};
    std::string saved(reinterpret_cast<const char*>(data.data), data.size);
    gnutls_free(data.data);
    return saved;
  }
  bool Resumed() const { return gnutls_session_is_resumed(session_) != 0; }
  gnutls_protocol_t Version() const { return gnutls_protocol_get_version(session_); }

 private:
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_session_t session_ = nullptr;
  bool ready_ = false;
};

// A phone's TLS stack is not ours: the handshake and one command with GnuTLS as the client, then
// again offering the saved session, which is declined for a full handshake.
TEST_F(TlsHandshake, GnuTlsClient) {
  PairOver(alice);
  const std::string reply = WireMessage({{"errorCode", BigEndian32(1301)}});
  std::string saved;
  for (int connection = 0; connection < 2; ++connection) {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectTcp());
    ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
    GnuTlsPhone tls(alice.identity);
    const int handshake = tls.Handshake(phone.fd(), saved);
    ASSERT_EQ(handshake, 0) << "connection " << connection << ": " << gnutls_strerror(handshake);
    EXPECT_EQ(tls.Version(), GNUTLS_TLS1_2);
    EXPECT_FALSE(tls.Resumed());
    EXPECT_EQ(tls.Check(alice.authKey, reply.size()), reply);
    saved = tls.SavedSession();
    ASSERT_FALSE(saved.empty());
  }
}

}  // namespace
}  // namespace tavrin::testing
