// Per-handshake trust: only the certificate pinned for the uuid of the '2' request, presented by the
// phone that holds its key, raises a connection to TLS. Every failure frees the server for the next
// phone.
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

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

// A client context that presents identity (none for nullptr) whatever its key: at security level 0,
// since the client's own library would refuse to load a weak key at its default level.
SslPtr<SSL_CTX> AnyKeyContext(const TestIdentity* identity) {
  SslPtr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_security_level(context.get(), 0);
  if (identity != nullptr) {
    SSL_CTX_use_certificate(context.get(), identity->certificate.get());
    SSL_CTX_use_PrivateKey(context.get(), identity->key.get());
  }
  return context;
}

// Every refusal of the phone's certificate ends the handshake with one alert the phone can read as
// "pair again", unknown_ca, the same whether the uuid is pinned or not; no certificate at all gets
// handshake_failure. A key below today's minimums pinned by an older version is refused too.
TEST_F(TlsHandshake, RefusalsEndWithAnAlertThatDoesNotTellWhetherTheUuidIsPinned) {
  PairOver(alice);
  PairOver(bob);
  // Pinned on disk as an older version pinned them.
  Phone weak{"2c9e6679-7425-40de-944b-e07fc1f90ae7"};
  weak.identity = TestIdentity(EVP_RSA_gen(1024), "weak");
  Phone weakEc{"2d9e6679-7425-40de-944b-e07fc1f90ae7"};
  weakEc.identity = TestIdentity(EVP_EC_gen("prime192v1"), "weak ec");
  for (const Phone* pinned : {&weak, &weakEc}) {
    const auto pinnedFolder = folder.path() / "Tavrin" / "devices" / pinned->uuid;
    std::filesystem::create_directories(pinnedFolder);
    WriteWholeFile(pinnedFolder / "certificate.pem", pinned->CertificatePem());
  }
  const Phone stranger{"3c9e6679-7425-40de-944b-e07fc1f90ae7"};
  // A certificate issued by Alice's pinned certificate is not Alice's certificate.
  TestIdentity child;
  X509_set_issuer_name(child.certificate.get(), X509_get_subject_name(alice.identity.certificate.get()));
  ASSERT_GT(X509_sign(child.certificate.get(), alice.identity.key.get(), EVP_sha256()), 0);

  struct Case {
    const char* what;
    std::string uuid;
    const TestIdentity* presented;
    int alert;
  };
  const Case cases[] = {
      {"a uuid that never paired", stranger.uuid, &stranger.identity, SSL_AD_UNKNOWN_CA},
      {"another pinned phone's certificate", alice.uuid, &bob.identity, SSL_AD_UNKNOWN_CA},
      {"a certificate the pinned one signed", alice.uuid, &child, SSL_AD_UNKNOWN_CA},
      {"an RSA-1024 certificate pinned before keys were checked", weak.uuid, &weak.identity, SSL_AD_UNKNOWN_CA},
      {"an EC P-192 certificate pinned before keys were checked", weakEc.uuid, &weakEc.identity, SSL_AD_UNKNOWN_CA},
      {"no certificate", alice.uuid, nullptr, SSL_AD_HANDSHAKE_FAILURE},
      {"no certificate for a uuid that never paired", stranger.uuid, nullptr, SSL_AD_HANDSHAKE_FAILURE},
  };
  for (const Case& c : cases) {
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectTcp()) << c.what;
    ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", c.uuid}}), 0) << c.what;
    const SslPtr<SSL_CTX> context = AnyKeyContext(c.presented);
    EXPECT_FALSE(phone.StartTls(nullptr, nullptr, nullptr, context.get()) &&
                 phone.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}) != -999999)
        << c.what;
    EXPECT_EQ(phone.ReceivedAlert(), c.alert) << c.what;
  }
  // The phone whose weak key was pinned pairs again under its uuid with a key of today: it replaces
  // the refused one.
  weak.identity = TestIdentity();
  PairOver(weak);
  TestPhone renewed;
  ASSERT_TRUE(renewed.ConnectTcp());
  ASSERT_EQ(renewed.Ask({{"command", "2"}, {"uuid", weak.uuid}}), 0);
  EXPECT_TRUE(renewed.StartTls(&weak.identity, PcCertificate().get()));
  EXPECT_EQ(renewed.ReceivedAlert(), -1);
  ExpectServerFree();
}

// Pairing refuses a key below the minimums and anything but exactly one certificate with the code of
// a certificate that does not parse; a key of today pairs and raises TLS, whatever the certificate's
// dates and signature, its handshake naming no certificate authority (which would tell what is
// pinned).
TEST_F(TlsHandshake, PairingTakesOnlyOneCertificateWithAKeyOfToday) {
  const TestIdentity rsa1024(EVP_RSA_gen(1024), "rsa1024");
  const TestIdentity p192(EVP_EC_gen("prime192v1"), "p192");
  const TestIdentity rsa2048(EVP_RSA_gen(2048), "rsa2048");
  TestIdentity expired(EVP_EC_gen("P-256"), "expired");
  expired.certificate =
      phone::SelfSignedCertificate(expired.key.get(), "expired", 10L * 365 * 86400, -5L * 365 * 86400);
  TestIdentity sha1(EVP_RSA_gen(2048), "sha1");
  ASSERT_GT(X509_sign(sha1.certificate.get(), sha1.key.get(), EVP_sha1()), 0);
  const std::string twoCertificates = CertificatePem(rsa2048.certificate.get()) + alice.CertificatePem();
  struct Case {
    const char* what;
    std::string certificate;
    const TestIdentity* presented;  // raises TLS when the pairing succeeded
    std::int32_t errorCode;
  };
  const Case cases[] = {
      {"RSA-1024", CertificatePem(rsa1024.certificate.get()), nullptr, 1101},
      {"EC P-192", CertificatePem(p192.certificate.get()), nullptr, 1101},
      {"two certificates", twoCertificates, nullptr, 1101},
      {"a certificate and more text", alice.CertificatePem() + "trailing", nullptr, 1101},
      {"RSA-2048", CertificatePem(rsa2048.certificate.get()), &rsa2048, 0},
      {"EC P-256", alice.CertificatePem(), &alice.identity, 0},
      {"expired years ago", CertificatePem(expired.certificate.get()), &expired, 0},
      {"signed with SHA-1", CertificatePem(sha1.certificate.get()), &sha1, 0},
  };
  const std::string uuids[] = {"4c9e6679-7425-40de-944b-e07fc1f90ae7", "5c9e6679-7425-40de-944b-e07fc1f90ae7",
                               "6c9e6679-7425-40de-944b-e07fc1f90ae7", "7c9e6679-7425-40de-944b-e07fc1f90ae8"};
  std::size_t paired = 0;
  for (const Case& c : cases) {
    // Each success takes a uuid of its own; a refusal pins nothing, so the next case may use it.
    const std::string& uuid = uuids[paired];
    TestPhone phone;
    ASSERT_TRUE(phone.ConnectTcp()) << c.what;
    EXPECT_EQ(phone.Ask({{"command", "1"}, {"uuid", uuid}, {"certificate", c.certificate}}), c.errorCode) << c.what;
    EXPECT_EQ(std::filesystem::exists(folder.path() / "Tavrin" / "devices" / uuid / "certificate.pem"),
              c.errorCode == 0)
        << c.what;
    if (c.presented == nullptr) continue;
    ++paired;
    TestPhone tls;
    ASSERT_TRUE(tls.ConnectTcp()) << c.what;
    ASSERT_EQ(tls.Ask({{"command", "2"}, {"uuid", uuid}}), 0) << c.what;
    const SslPtr<SSL_CTX> context = phone::ClientContext(*c.presented);
    ASSERT_TRUE(tls.StartTls(c.presented, PcCertificate().get(), nullptr, context.get())) << c.what;
    EXPECT_EQ(tls.AuthoritiesNamedByPc(), 0) << c.what;
    EXPECT_EQ(tls.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}), 1301) << c.what;
  }
}

// A phone whose user rejected the PC's fingerprint after the PC pinned the phone frees its slot:
// it raises TLS without trusting the PC and unpairs with a fresh key that was never in use, so an
// impostor in the PC's place learns nothing. Its uuid may then pair with another certificate.
TEST_F(TlsHandshake, APhoneThatRejectedThePcsFingerprintUnpairsWithAFreshKey) {
  PairOver(alice);
  TestPhone phone;
  ASSERT_TRUE(phone.ConnectTcp());
  ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);
  ASSERT_TRUE(phone.StartTls(&alice.identity));
  const std::string freshKey(32, 'f');
  EXPECT_EQ(phone.Ask({{"command", "3"}, {"compMngCommand", "7"}, {"authKey", freshKey}, {"uuid", alice.uuid}}), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Tavrin" / "devices" / alice.uuid));
  alice.identity = TestIdentity();
  PairOver(alice);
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
