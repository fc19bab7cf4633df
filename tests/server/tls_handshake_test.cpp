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
    EXPECT_FALSE(none.StartTls(nullptr) && none.Ask({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}}) != -999999);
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

// A phone's TLS stack is not ours: the handshake and one command with GnuTLS as the client.
TEST_F(TlsHandshake, GnuTlsClient) {
  PairOver(alice);
  TestPhone phone;
  ASSERT_TRUE(phone.ConnectTcp());
  ASSERT_EQ(phone.Ask({{"command", "2"}, {"uuid", alice.uuid}}), 0);

  BIO* certificateBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certificateBio, alice.identity.certificate.get());
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(keyBio, alice.identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* certificateData = nullptr;
  char* keyData = nullptr;
  gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(certificateData),
                             static_cast<unsigned>(BIO_get_mem_data(certificateBio, &certificateData))};
  certificate.data = reinterpret_cast<unsigned char*>(certificateData);
  gnutls_datum_t key{nullptr, static_cast<unsigned>(BIO_get_mem_data(keyBio, &keyData))};
  key.data = reinterpret_cast<unsigned char*>(keyData);

  gnutls_certificate_credentials_t credentials = nullptr;
  ASSERT_EQ(gnutls_certificate_allocate_credentials(&credentials), 0);
  ASSERT_EQ(gnutls_certificate_set_x509_key_mem(credentials, &certificate, &key, GNUTLS_X509_FMT_PEM), 0);
  gnutls_session_t session = nullptr;
  ASSERT_EQ(gnutls_init(&session, GNUTLS_CLIENT), 0);
  ASSERT_EQ(gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.2", nullptr), 0);
  ASSERT_EQ(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials), 0);
  gnutls_transport_set_int(session, phone.fd());
  gnutls_handshake_set_timeout(session, 10000);
  int handshake = 0;
  do {
    handshake = gnutls_handshake(session);
  } while (handshake < 0 && gnutls_error_is_fatal(handshake) == 0);
  EXPECT_EQ(handshake, 0) << gnutls_strerror(handshake);
  EXPECT_EQ(gnutls_protocol_get_version(session), GNUTLS_TLS1_2);

  // The account command "check" inside GnuTLS's connection, as raw wire bytes.
  const std::string request = WireMessage({{"command", "3"}, {"compMngCommand", "2"}, {"authKey", alice.authKey}});
  EXPECT_EQ(gnutls_record_send(session, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char reply[64];
  std::size_t got = 0;
  while (got < 43) {
    const ssize_t r = gnutls_record_recv(session, reply + got, sizeof reply - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  EXPECT_EQ(std::string(reply, got), WireMessage({{"errorCode", BigEndian32(1301)}}));

  gnutls_deinit(session);
  gnutls_certificate_free_credentials(credentials);
  BIO_free(certificateBio);
  BIO_free(keyBio);
}

}  // namespace
}  // namespace tavrin::testing
