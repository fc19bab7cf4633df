#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts/phone_accounts.h"
#include "accounts/pinned_phone_proofs.h"
#include "certificates/device_certificates.h"
#include "certificates/pairing_window.h"
#include "certificates/phone_record_keys.h"
#include "certificates/pinned_certificate_cache.h"
#include "handoff/account_hand_off.h"
#include "store/credential_store.h"
#include "support/data_folder.h"
#include "support/test_keys.h"
#include "support/test_tls.h"
#include "support/utf16le.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::Le;
using testing::MakeKey;
using testing::ReadWholeFile;
using testing::WidePath;

constexpr const char* kAlice = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kBob = "1f8fad5b-d9cb-469f-a165-70867728950e";

// A PC as the command sessions find it: its own certificate, a store, a hand-off on a clock the test
// moves, and a gate of two new pairings a minute for at most three phones.
// Public, so that the case tables' steps reach it.
class PhoneAccountsTest : public ::testing::Test {
 public:
  PhoneAccountsTest() { testing::WriteWholeFile(OwnCertificate(), testing::CertificatePem(pc.certificate.get())); }

  fs::path OwnCertificate() const { return data.data() / "certificate.pem"; }
  fs::path PinnedFile(const std::string& uuid) const { return data.devices() / uuid / "certificate.pem"; }
  std::string Pem(const testing::TestIdentity& id) const { return testing::CertificatePem(id.certificate.get()); }

  // Registers the account under the key and checks it went in.
  void Register(unsigned key, const std::u16string& account, const std::u16string& password = u"pw") {
    ASSERT_EQ(accounts.Register(log, MakeKey(key), Le(account), Le(password)), AccountResult::Done);
  }

  // Every file of the store's folder with its bytes: a refused command leaves them all as they were.
  std::map<std::string, std::string> StoreFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(StoreFolder()))
      files[entry.path().filename().string()] = ReadWholeFile(entry.path());
    return files;
  }
  fs::path StoreFolder() const { return data.root() / "Tavrin Credentials"; }

  // The account an unlock hands over (nullopt when refused), its logon then reported as successful
  // so that the next unlock is admitted.
  struct Handed {
    std::optional<WideString> domain;
    WideString userName;
    WideString password;
  };
  std::optional<Handed> UnlockAndLogOn(unsigned key, const std::u16string& account) {
    AdmittedUnlock unlock;
    if (accounts.Unlock(log, MakeKey(key), Le(account), unlock) != AccountResult::Done) return std::nullopt;
    unlock.HandOver();
    const HandOffSnapshot snapshot = handOff.Snapshot();
    const std::optional<SecretWideText> password = handOff.Take(snapshot.number);
    handOff.ReportLogon(snapshot.number, true);
    if (!password) return std::nullopt;
    return Handed{snapshot.domain, snapshot.userName.value_or(WideString()),
                  WideString(password->data(), password->size())};
  }

  testing::ScopedDataFolder data;
  testing::TestIdentity pc;
  testing::TestIdentity alice;
  testing::TestIdentity bob;
  std::chrono::steady_clock::time_point now{};
  CredentialStore store{WidePath(StoreFolder())};
  AccountHandOff handOff{nullptr, [this] { return now; }};
  DeviceCertificates devices{WidePath(data.devices()), PairingLimits{3, 2, std::chrono::minutes(1)},
                             [this] { return now; }};
  PinnedCertificateCache pinned;
  PhoneAccounts accounts{
      &store, &handOff, devices, pinned, WidePath(OwnCertificate()), PhoneRateLimits{}, [this] { return now; }};
  Logger log{"tcp", 2};
};

TEST_F(PhoneAccountsTest, PairingPinsSendsTheOwnCertificateAndRefusesWhatItMust) {
  struct Step {
    const char* what;
    std::function<Pairing(PhoneAccountsTest&)> pair;
    PairingResult expected;
  };
  const std::vector<Step> steps = {
      {"a uuid that is not 36 bytes", [](auto& t) { return t.accounts.Pair("short", t.Pem(t.alice)); },
       PairingResult::BadUuid},
      {"a uuid holding DEL", [](auto& t) { return t.accounts.Pair(std::string(35, 'u') + "\x7F", t.Pem(t.alice)); },
       PairingResult::BadUuid},
      {"the first pairing", [](auto& t) { return t.accounts.Pair(kAlice, t.Pem(t.alice)); }, PairingResult::Paired},
      {"the same certificate again", [](auto& t) { return t.accounts.Pair(kAlice, t.Pem(t.alice)); },
       PairingResult::Paired},
      {"another certificate under a pinned uuid", [](auto& t) { return t.accounts.Pair(kAlice, t.Pem(t.bob)); },
       PairingResult::CertificateRefused},
      {"text that is no certificate", [](auto& t) { return t.accounts.Pair(kBob, "not a certificate"); },
       PairingResult::CertificateRefused},
      {"the second new pairing of the minute", [](auto& t) { return t.accounts.Pair(kBob, t.Pem(t.bob)); },
       PairingResult::Paired},
      {"a third new one within the minute",
       [](auto& t) { return t.accounts.Pair("2f8fad5b-d9cb-469f-a165-70867728950e", t.Pem(t.bob)); },
       PairingResult::LimitReached},
      {"a pinned phone still matches beyond the rate", [](auto& t) { return t.accounts.Pair(kBob, t.Pem(t.bob)); },
       PairingResult::Paired},
  };
  for (const Step& step : steps) {
    const Pairing pairing = step.pair(*this);
    EXPECT_EQ(pairing.result, step.expected) << step.what;
    EXPECT_EQ(pairing.ownCertificate, step.expected == PairingResult::Paired ? Pem(pc) : "") << step.what;
  }
  EXPECT_EQ(ReadWholeFile(PinnedFile(kAlice)), Pem(alice));
  EXPECT_EQ(ReadWholeFile(PinnedFile(kBob)), Pem(bob));
  EXPECT_FALSE(fs::exists(data.devices() / "short"));
  EXPECT_FALSE(fs::exists(data.devices() / (std::string(35, 'u') + "\x7F")));
  EXPECT_NE(data.Log().find("Failed to parse certificate from string!"), std::string::npos);

  fs::remove(OwnCertificate());
  EXPECT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::OwnCertificateUnreadable)
      << "the phone is paired, but the PC has nothing to send back";
}

// Keys and certificate texts a phone might send.
testing::SslPtr<EVP_PKEY> KeyOf(const char* type, const char* curve = nullptr, unsigned bits = 0) {
  if (curve != nullptr && std::string(type) == "EC") return testing::SslPtr<EVP_PKEY>(EVP_EC_gen(curve));
  if (curve != nullptr) {
    // EC with its curve written out as parameters rather than named.
    char group[32] = {};
    char encoding[] = "explicit";
    std::snprintf(group, sizeof(group), "%s", curve);
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                     OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_ENCODING, encoding, 0),
                                     OSSL_PARAM_construct_end()};
    testing::SslPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_CTX_set_params(context.get(), parameters) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1)
      return nullptr;
    return testing::SslPtr<EVP_PKEY>(key);
  }
  testing::SslPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (std::string(type) == "DSA") {
    EVP_PKEY* parameters = nullptr;
    if (EVP_PKEY_paramgen_init(context.get()) != 1 || EVP_PKEY_CTX_set_dsa_paramgen_bits(context.get(), bits) != 1 ||
        EVP_PKEY_paramgen(context.get(), &parameters) != 1)
      return nullptr;
    context.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, parameters, nullptr));
    EVP_PKEY_free(parameters);
  }
  if (EVP_PKEY_keygen_init(context.get()) != 1) return nullptr;
  if (bits != 0 && std::string(type) != "DSA" && EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1)
    return nullptr;
  EVP_PKEY_keygen(context.get(), &key);
  return testing::SslPtr<EVP_PKEY>(key);
}

// A self-signed certificate of key as PEM, signed with digest (none for Ed25519), valid between the
// given offsets from now.
std::string SelfSignedPem(EVP_PKEY* key, const EVP_MD* digest = EVP_sha256(), long fromSeconds = -3600,
                          long toSeconds = 86400) {
  testing::SslPtr<X509> certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), toSeconds);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("phone"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key);
  if (X509_sign(certificate.get(), key, digest) <= 0) return {};
  return testing::CertificatePem(certificate.get());
}

std::string PemBlockOf(const char* name, const std::string& header, const std::string& bytes) {
  testing::SslPtr<BIO> memory(BIO_new(BIO_s_mem()));
  PEM_write_bio(memory.get(), name, header.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<long>(bytes.size()));
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string DerOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  testing::SslPtr<BIO> memory(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A phone's key must meet today's minimums (RSA 2048, EC 256 bits on a named curve; no other type),
// and its text must be exactly one certificate; its dates and signature are not looked at. What is
// refused pins nothing.
TEST_F(PhoneAccountsTest, PairingTakesOnlyOneCertificateWithAKeyOfToday) {
  const auto rsa2048 = KeyOf("RSA", nullptr, 2048);
  const auto p256 = KeyOf("EC", "P-256");
  const std::string one = Pem(alice);
  std::string crlf;
  for (char c : one) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string derAndAByte = PemBlockOf("CERTIFICATE", "", DerOf(alice.certificate.get()) + '\0');
  struct Case {
    const char* what;
    std::string pem;
    PairingResult expected;
  };
  const Case cases[] = {
      {"RSA-1024", SelfSignedPem(KeyOf("RSA", nullptr, 1024).get()), PairingResult::CertificateRefused},
      {"RSA-2048", SelfSignedPem(rsa2048.get()), PairingResult::Paired},
      {"EC secp160r1", SelfSignedPem(KeyOf("EC", "secp160r1").get()), PairingResult::CertificateRefused},
      {"EC P-192", SelfSignedPem(KeyOf("EC", "P-192").get()), PairingResult::CertificateRefused},
      {"EC P-224, which OpenSSL's level 2 would take", SelfSignedPem(KeyOf("EC", "P-224").get()),
       PairingResult::CertificateRefused},
      {"EC P-256", SelfSignedPem(p256.get()), PairingResult::Paired},
      {"EC P-384", SelfSignedPem(KeyOf("EC", "P-384").get()), PairingResult::Paired},
      {"EC P-256 on explicit curve parameters", SelfSignedPem(KeyOf("EC explicit", "P-256").get()),
       PairingResult::CertificateRefused},
      {"Ed25519, which the handshake offers no signature for", SelfSignedPem(KeyOf("ED25519").get(), nullptr),
       PairingResult::CertificateRefused},
      {"RSA-PSS 2048", SelfSignedPem(KeyOf("RSA-PSS", nullptr, 2048).get()), PairingResult::CertificateRefused},
      {"DSA 2048", SelfSignedPem(KeyOf("DSA", nullptr, 2048).get()), PairingResult::CertificateRefused},
      {"expired years ago", SelfSignedPem(p256.get(), EVP_sha256(), -10 * 365 * 86400L, -5 * 365 * 86400L),
       PairingResult::Paired},
      {"signed with SHA-1", SelfSignedPem(rsa2048.get(), EVP_sha1()), PairingResult::Paired},
      {"CRLF lines between blank lines", "\r\n\n" + crlf + "\r\n\n", PairingResult::Paired},
      {"two certificates", one + Pem(bob), PairingResult::CertificateRefused},
      {"a certificate and more text", one + "more", PairingResult::CertificateRefused},
      {"a certificate and a terminating zero", one + std::string(1, '\0'), PairingResult::CertificateRefused},
      {"a certificate and a private key", one + PrivateKeyPem(alice.key.get()), PairingResult::CertificateRefused},
      {"a private key and a certificate", PrivateKeyPem(alice.key.get()) + one, PairingResult::CertificateRefused},
      {"text before the certificate", "subject=CN = test\n" + one, PairingResult::CertificateRefused},
      {"a certificate block holding one byte more", derAndAByte, PairingResult::CertificateRefused},
      {"a certificate block with headers",
       PemBlockOf("CERTIFICATE", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n",
                  DerOf(alice.certificate.get())),
       PairingResult::CertificateRefused},
  };
  DeviceCertificates roomy(WidePath(data.devices()), PairingLimits{256, 100, std::chrono::minutes(1), 100});
  PhoneAccounts pairing(&store, &handOff, roomy, pinned, WidePath(OwnCertificate()));
  int number = 0;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.pem.empty()) << c.what;
    char uuid[37];
    std::snprintf(uuid, sizeof(uuid), "%08x-d9cb-469f-a165-70867728950e", ++number);
    EXPECT_EQ(pairing.Pair(uuid, c.pem).result, c.expected) << c.what;
    EXPECT_EQ(fs::exists(PinnedFile(uuid)), c.expected == PairingResult::Paired) << c.what;
  }
  EXPECT_NE(data.Log().find("Pairing refused: the phone's certificate holds an RSA key of 1024 bits"),
            std::string::npos);
}

// A certificate pinned by an older version with a key refused now is not trusted, and the phone's
// new certificate takes its place at the next pairing under the uuid.
TEST_F(PhoneAccountsTest, AWeakKeyPinnedBeforeIsNotTrustedAndGivesWayToANewPairing) {
  const std::string weak = SelfSignedPem(KeyOf("RSA", nullptr, 1024).get());
  fs::create_directories(PinnedFile(kAlice).parent_path());
  testing::WriteWholeFile(PinnedFile(kAlice), weak);
  EXPECT_FALSE(accounts.PinnedCertificate(log, kAlice));
  EXPECT_NE(data.Log("tcp").find("holds an RSA key of 1024 bits (at least 2048 are needed); the phone must pair again"),
            std::string::npos)
      << data.Log("tcp");
  EXPECT_EQ(accounts.Pair(kAlice, weak).result, PairingResult::CertificateRefused);
  EXPECT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired);
  EXPECT_EQ(ReadWholeFile(PinnedFile(kAlice)), Pem(alice));
  const PeerCertificate found = accounts.PinnedCertificate(log, kAlice);
  ASSERT_TRUE(found);
  EXPECT_EQ(X509_cmp(found.get(), alice.certificate.get()), 0);
}

TEST_F(PhoneAccountsTest, APairingTheSettingClosesSendsNothingBack) {
  ASSERT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired);
  PairingWindow off(PairingMode::Off);
  DeviceCertificates closedDevices(WidePath(data.devices()), PairingLimits{}, &std::chrono::steady_clock::now, &off);
  PhoneAccounts closed(&store, &handOff, closedDevices, pinned, WidePath(OwnCertificate()));
  EXPECT_EQ(closed.Pair(kAlice, Pem(alice)).ownCertificate, Pem(pc)) << "a pinned phone pairs again";
  const Pairing refused = closed.Pair(kBob, Pem(bob));
  EXPECT_EQ(refused.result, PairingResult::PairingClosed);
  EXPECT_EQ(refused.ownCertificate, "");
  EXPECT_FALSE(fs::exists(PinnedFile(kBob)));
}

TEST_F(PhoneAccountsTest, TheTlsStartGetsExactlyThePinnedCertificate) {
  ASSERT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired);
  const PeerCertificate found = accounts.PinnedCertificate(log, kAlice);
  ASSERT_TRUE(found);
  EXPECT_EQ(X509_cmp(found.get(), alice.certificate.get()), 0);

  for (const char* uuid : {kBob, "..", ""}) {
    EXPECT_FALSE(accounts.PinnedCertificate(log, uuid)) << uuid;
  }
  EXPECT_NE(data.Log("tcp").find("SSL: Failed to load pair certificate from location: " + PinnedFile(kBob).string()),
            std::string::npos);

  ASSERT_EQ(accounts.Unpair(log, MakeKey(1), kAlice, kAlice), AccountResult::Done);
  EXPECT_FALSE(accounts.PinnedCertificate(log, kAlice)) << "an unpaired phone is not trusted from memory";
}

TEST_F(PhoneAccountsTest, AccountCommandsDoWhatTheKeyOpensAndNothingElse) {
  struct Step {
    const char* what;
    std::function<AccountResult(PhoneAccountsTest&)> run;
    AccountResult expected;
  };
  const std::vector<Step> steps = {
      {"check without a record", [](auto& t) { return t.accounts.Check(t.log, MakeKey(1)); }, AccountResult::Failed},
      {"register", [](auto& t) { return t.accounts.Register(t.log, MakeKey(1), Le(u"alice"), Le(u"pw")); },
       AccountResult::Done},
      {"register the same name again",
       [](auto& t) { return t.accounts.Register(t.log, MakeKey(1), Le(u"alice"), Le(u"other")); },
       AccountResult::Failed},
      {"register a password that cannot be stored",
       [](auto& t) { return t.accounts.Register(t.log, MakeKey(1), Le(u"carol"), Le(u"a\nb")); },
       AccountResult::Failed},
      {"check with a record", [](auto& t) { return t.accounts.Check(t.log, MakeKey(1)); }, AccountResult::Done},
      {"check under another key", [](auto& t) { return t.accounts.Check(t.log, MakeKey(2)); }, AccountResult::Failed},
      {"change the name and password",
       [](auto& t) { return t.accounts.Change(t.log, MakeKey(1), Le(u"alice"), Le(u"alicia"), Le(u"new")); },
       AccountResult::Done},
      {"change a name not registered",
       [](auto& t) { return t.accounts.Change(t.log, MakeKey(1), Le(u"alice"), Le(u"x"), Le(u"y")); },
       AccountResult::Failed},
      {"change under another key",
       [](auto& t) { return t.accounts.Change(t.log, MakeKey(2), Le(u"alicia"), {}, Le(u"y")); },
       AccountResult::Failed},
      {"remove a name not registered", [](auto& t) { return t.accounts.Remove(t.log, MakeKey(1), Le(u"bob")); },
       AccountResult::Failed},
      {"remove under another key", [](auto& t) { return t.accounts.Remove(t.log, MakeKey(2), Le(u"alicia")); },
       AccountResult::Failed},
      {"remove the last account", [](auto& t) { return t.accounts.Remove(t.log, MakeKey(1), Le(u"alicia")); },
       AccountResult::Done},
      {"check after the last account went", [](auto& t) { return t.accounts.Check(t.log, MakeKey(1)); },
       AccountResult::Failed},
  };
  for (const Step& step : steps) EXPECT_EQ(step.run(*this), step.expected) << step.what;
  EXPECT_FALSE(handOff.Snapshot().credentialsReady) << "no command but an unlock hands anything over";
}

TEST_F(PhoneAccountsTest, AnUnlockIsHandedOverOnlyWhenAdmittedAndOnlyOnHandOver) {
  Register(1, u"CORP\\bob", u"Secret9");
  Register(1, u"carol");
  struct Refusal {
    const char* what;
    unsigned key;
    std::u16string account;
  };
  for (const Refusal& refused :
       {Refusal{"an account not registered", 1, u"dave"}, Refusal{"another phone's key", 2, u"CORP\\bob"}}) {
    AdmittedUnlock unlock;
    EXPECT_EQ(accounts.Unlock(log, MakeKey(refused.key), Le(refused.account), unlock), AccountResult::Failed)
        << refused.what;
    EXPECT_FALSE(unlock.Pending()) << refused.what;
  }

  AdmittedUnlock unlock;
  ASSERT_EQ(accounts.Unlock(log, MakeKey(1), Le(u"CORP\\bob"), unlock), AccountResult::Done);
  ASSERT_TRUE(unlock.Pending());
  EXPECT_FALSE(handOff.Snapshot().credentialsReady) << "nothing reaches the tile before the phone's answer";
  unlock.HandOver();
  EXPECT_FALSE(unlock.Pending());
  const HandOffSnapshot handed = handOff.Snapshot();
  ASSERT_TRUE(handed.credentialsReady);
  EXPECT_EQ(handed.userName, WideString(u"bob"));
  EXPECT_EQ(handed.domain, WideString(u"CORP"));
  const std::optional<SecretWideText> password = handOff.Take(handed.number);
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(WideString(password->data(), password->size()), u"Secret9") << "without the stored terminator";

  AdmittedUnlock second;
  EXPECT_EQ(accounts.Unlock(log, MakeKey(1), Le(u"carol"), second), AccountResult::NotAdmitted)
      << "one unlock at a time, until the first is logged on";
  EXPECT_NE(data.Log("tcp").find("Unlock refused: another unlock is not yet logged on"), std::string::npos);

  handOff.ReportLogon(handed.number, false);
  EXPECT_EQ(accounts.Unlock(log, MakeKey(1), Le(u"CORP\\bob"), second), AccountResult::NotAdmitted)
      << "the account waits after its failed logon";
  EXPECT_NE(data.Log("tcp").find("Unlock refused: the account's last logon failed; it may be unlocked again in 5 s"),
            std::string::npos);
  EXPECT_FALSE(second.Pending());
  ASSERT_EQ(accounts.Change(log, MakeKey(1), Le(u"CORP\\bob"), {}, Le(u"Corrected9")), AccountResult::Done);
  EXPECT_EQ(accounts.Unlock(log, MakeKey(1), Le(u"CORP\\bob"), second), AccountResult::NotAdmitted)
      << "the wait is the account's: a corrected password does not end it";
  now += kFirstLogonBackOff;
  EXPECT_EQ(accounts.Unlock(log, MakeKey(1), Le(u"CORP\\bob"), second), AccountResult::Done);
  EXPECT_TRUE(second.Pending());
}

TEST_F(PhoneAccountsTest, UnpairingRemovesTheDeviceFolderOnlyOfTheProvenUuid) {
  struct Case {
    const char* what;
    std::string proven;
    bool folderGoes;
  };
  for (const Case& c :
       {Case{"the connection proved this uuid", kAlice, true}, Case{"it proved another phone's", kBob, false},
        Case{"it proved none (Bluetooth)", "", false}}) {
    ASSERT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired) << c.what;
    now += std::chrono::minutes(1);  // each case's pairing is a new one
    Register(1, u"alice");
    EXPECT_EQ(accounts.Unpair(log, MakeKey(1), kAlice, c.proven), AccountResult::Done) << c.what;
    EXPECT_EQ(accounts.Check(log, MakeKey(1)), AccountResult::Failed) << c.what << ": the record goes in every case";
    EXPECT_EQ(fs::exists(PinnedFile(kAlice)), !c.folderGoes) << c.what;
    devices.Remove(kAlice);
  }
  EXPECT_EQ(accounts.Unpair(log, MakeKey(3), kAlice, kAlice), AccountResult::Done) << "a key without a record";
}

TEST_F(PhoneAccountsTest, WithoutAStoreEveryAccountCommandSaysSo) {
  PhoneAccounts storeless(nullptr, &handOff, devices, pinned, WidePath(OwnCertificate()));
  EXPECT_FALSE(storeless.HasStore());
  EXPECT_TRUE(accounts.HasStore());
  AdmittedUnlock unlock;
  EXPECT_EQ(storeless.Check(log, MakeKey(1)), AccountResult::NoStore);
  EXPECT_EQ(storeless.Register(log, MakeKey(1), Le(u"a"), Le(u"p")), AccountResult::NoStore);
  EXPECT_EQ(storeless.Change(log, MakeKey(1), Le(u"a"), Le(u"b"), {}), AccountResult::NoStore);
  EXPECT_EQ(storeless.Remove(log, MakeKey(1), Le(u"a")), AccountResult::NoStore);
  EXPECT_EQ(storeless.Unlock(log, MakeKey(1), Le(u"a"), unlock), AccountResult::NoStore);
  EXPECT_EQ(storeless.Unpair(log, MakeKey(1), kAlice, kAlice), AccountResult::NoStore);
  EXPECT_EQ(storeless.Pair(kAlice, Pem(alice)).result, PairingResult::Paired) << "pairing needs no store";
}

// A name holds no control character, so that one name means one account: register and change
// refuse it and change nothing, and an unlock of it finds nothing.
TEST_F(PhoneAccountsTest, AccountNamesWithControlCharactersAreRefused) {
  Register(1, u"alice", u"pw");
  struct Name {
    const char* what;
    std::u16string name;
  };
  const Name refused[] = {
      {"U+0000", std::u16string(u"alice\0"
                                u"1",
                                7)},
      {"U+0001", u"alice\u0001"},
      {"U+001F", u"al\u001Fice"},
      {"U+007F", u"\u007Falice"},
      {"U+0080", u"alice\u0080"},
      {"U+009F", u"alice\u009F"},
  };
  for (const Name& n : refused) {
    EXPECT_EQ(accounts.Register(log, MakeKey(1), Le(n.name), Le(u"pw")), AccountResult::Failed) << n.what;
    EXPECT_EQ(accounts.Register(log, MakeKey(2), Le(n.name), Le(u"pw")), AccountResult::Failed)
        << n.what << ": nor as a key's first account";
    EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"alice"), Le(n.name), {}), AccountResult::Failed)
        << n.what << ": as the new name";
    EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(n.name), {}, Le(u"new pw")), AccountResult::Failed)
        << n.what << ": as the changed name";
    AdmittedUnlock unlock;
    EXPECT_EQ(accounts.Unlock(log, MakeKey(1), Le(n.name), unlock), AccountResult::Failed) << n.what;
  }
  EXPECT_EQ(accounts.Check(log, MakeKey(2)), AccountResult::Failed) << "no record was made";
  AdmittedUnlock unlock;
  ASSERT_EQ(accounts.Unlock(log, MakeKey(1), Le(u"alice"), unlock), AccountResult::Done) << "alice is as she was";
  unlock.HandOver();
  const HandOffSnapshot handed = handOff.Snapshot();
  const std::optional<SecretWideText> password = handOff.Take(handed.number);
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(WideString(password->data(), password->size()), u"pw");
  handOff.Release(handed.number);

  for (const std::u16string& allowed : {std::u16string(u"bob smith"), std::u16string(u"b\u00A0b~")}) {
    EXPECT_EQ(accounts.Register(log, MakeKey(1), Le(allowed), Le(u"pw")), AccountResult::Done)
        << "a space, U+00A0 and ~ are no control characters";
  }
}

// A change never gives a second pair the name of one already in the record: unlock and remove of
// that name would reach whichever came first, and after a remove the other's password under it.
TEST_F(PhoneAccountsTest, AChangeOntoANameAlreadyRegisteredChangesNothing) {
  Register(1, u"a", u"pa");
  Register(1, u"b", u"pb");
  const auto before = StoreFiles();
  EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"b"), Le(u"a"), {}), AccountResult::Failed) << "the name alone";
  EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"b"), Le(u"a"), Le(u"new")), AccountResult::Failed)
      << "name and password";
  EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"a"), Le(u"b"), {}), AccountResult::Failed) << "onto a later pair";
  EXPECT_EQ(StoreFiles(), before) << "the record's files are byte for byte as they were";

  ASSERT_EQ(accounts.Remove(log, MakeKey(1), Le(u"a")), AccountResult::Done);
  EXPECT_FALSE(UnlockAndLogOn(1, u"a").has_value()) << "a is gone; b's password never answers to its name";
  const std::optional<Handed> b = UnlockAndLogOn(1, u"b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->password, u"pb");

  // A change that keeps the name (the password alone, or the name given again) still works.
  EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"b"), Le(u"b"), Le(u"pb2")), AccountResult::Done);
  EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"b"), {}, Le(u"pb3")), AccountResult::Done);
  const std::optional<Handed> changed = UnlockAndLogOn(1, u"b");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->password, u"pb3");
}

// Windows ends a password at its first U+0000, so a password holding one would sign in with its
// first part: register and change refuse it and write nothing, and one an earlier version stored is
// never handed over.
TEST_F(PhoneAccountsTest, APasswordHoldingU0000IsNeverStoredNorHandedOver) {
  Register(1, u"alice", u"pw");
  const auto before = StoreFiles();
  const std::u16string withNul(u"ab\0cd", 5);
  const std::u16string onlyNul(1, u'\0');
  for (const std::u16string& password : {withNul, onlyNul}) {
    EXPECT_EQ(accounts.Register(log, MakeKey(1), Le(u"bob"), Le(password)), AccountResult::Failed);
    EXPECT_EQ(accounts.Register(log, MakeKey(2), Le(u"bob"), Le(password)), AccountResult::Failed)
        << "nor as a key's first account";
    EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"alice"), {}, Le(password)), AccountResult::Failed);
    EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"alice"), Le(u"alicia"), Le(password)), AccountResult::Failed)
        << "nor with a new name";
  }
  EXPECT_EQ(StoreFiles(), before);
  const std::optional<Handed> kept = UnlockAndLogOn(1, u"alice");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->password, u"pw");

  ASSERT_TRUE(store.AddAccount(log, MakeKey(1), Le(u"carol"), Le(withNul))) << "as an earlier version stored it";
  AdmittedUnlock unlock;
  EXPECT_EQ(accounts.Unlock(log, MakeKey(1), Le(u"carol"), unlock), AccountResult::Failed);
  EXPECT_FALSE(unlock.Pending());
  EXPECT_NE(data.Log("tcp").find("Unlock refused: the stored password holds U+0000"), std::string::npos);
}

// An account name names one account: a user part, and for a UPN a domain part, that are not empty.
// A name with an empty domain ("\bob") is the computer's own account, as ".\bob" is.
TEST_F(PhoneAccountsTest, AccountNamesWithAnEmptyUserPartAreRefused) {
  Register(1, u"alice", u"pw");
  const auto before = StoreFiles();
  const std::u16string refused[] = {u"CORP\\", u"\\", u".\\", u"@corp.com", u"bob@", u"@", u"@@"};
  for (const std::u16string& name : refused) {
    const std::string what(name.begin(), name.end());
    EXPECT_EQ(accounts.Register(log, MakeKey(1), Le(name), Le(u"pw")), AccountResult::Failed) << what;
    EXPECT_EQ(accounts.Register(log, MakeKey(2), Le(name), Le(u"pw")), AccountResult::Failed)
        << what << ": nor as a key's first account";
    EXPECT_EQ(accounts.Change(log, MakeKey(1), Le(u"alice"), Le(name), {}), AccountResult::Failed)
        << what << ": as the new name";
    EXPECT_EQ(StoreFiles(), before) << what;

    // As an earlier version stored it: never handed over, and not changed (remove takes it away).
    ASSERT_TRUE(store.AddAccount(log, MakeKey(3), Le(name), Le(u"pw"))) << what;
    AdmittedUnlock unlock;
    EXPECT_EQ(accounts.Unlock(log, MakeKey(3), Le(name), unlock), AccountResult::Failed) << what;
    EXPECT_FALSE(unlock.Pending()) << what;
    EXPECT_EQ(accounts.Change(log, MakeKey(3), Le(name), {}, Le(u"new")), AccountResult::Failed) << what;
    EXPECT_EQ(accounts.Remove(log, MakeKey(3), Le(name)), AccountResult::Done) << what;
  }

  struct Accepted {
    std::u16string name;
    std::optional<WideString> domain;
    WideString userName;
  };
  const Accepted accepted[] = {
      {u"\\bob", WideString(u"."), u"bob"},          {u".\\bob", WideString(u"."), u"bob"},
      {u"CORP\\bob", WideString(u"CORP"), u"bob"},   {u"bob@corp.com", std::nullopt, u"bob@corp.com"},
      {u"CORP\\@bob", WideString(u"CORP"), u"@bob"},
  };
  for (const Accepted& a : accepted) {
    const std::string what(a.name.begin(), a.name.end());
    now += std::chrono::minutes(1);  // each register within the phone's rate
    EXPECT_EQ(accounts.Register(log, MakeKey(1), Le(a.name), Le(u"pw")), AccountResult::Done) << what;
    const std::optional<Handed> handed = UnlockAndLogOn(1, a.name);
    ASSERT_TRUE(handed.has_value()) << what;
    EXPECT_EQ(handed->domain, a.domain) << what;
    EXPECT_EQ(handed->userName, a.userName) << what;
  }
}

// A phone that logged the account on is kept so in its folder, beside its pinned certificate, and a
// new host over the same folders still admits it at once after a stranger's failed logon, while a
// Bluetooth session waits; unpairing takes what it proved.
TEST_F(PhoneAccountsTest, WhatAPhoneProvedSurvivesANewHostAndGoesWithItsPairing) {
  PinnedPhoneProofs proofs{devices};
  handOff.UseLogonProofs(&proofs);
  ASSERT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired);
  ASSERT_EQ(accounts.Pair(kBob, Pem(bob)).result, PairingResult::Paired);
  Register(1, u"CORP\\bob", u"right");
  Register(2, u"corp\\BOB", u"wrong");  // the stranger's own record of the owner's name

  // Through one unlock to its reported logon; the unlock's result.
  const auto logOn = [](PhoneAccounts& phoneAccounts, AccountHandOff& at, unsigned key, const std::u16string& name,
                        const std::string& uuid, bool succeeded) {
    AdmittedUnlock unlock;
    const AccountResult result = phoneAccounts.Unlock(Logger("tcp", 2), MakeKey(key), Le(name), unlock, uuid);
    unlock.HandOver();
    const std::uint64_t number = at.Snapshot().number;
    if (result == AccountResult::Done && at.Take(number)) at.ReportLogon(number, succeeded);
    return result;
  };
  ASSERT_EQ(logOn(accounts, handOff, 1, u"CORP\\bob", kAlice, true), AccountResult::Done);
  const std::string kept = ReadWholeFile(data.devices() / kAlice / "logons");
  ASSERT_FALSE(kept.empty()) << "kept beside the pinned certificate";
  for (const std::string& clear : {std::string("bob"), EncodeUtf16Le(u"bob")}) {
    EXPECT_EQ(kept.find(clear), std::string::npos) << "no account name in the clear";
  }
  EXPECT_FALSE(fs::exists(data.devices() / kBob / "logons")) << "the stranger proved nothing";

  CredentialStore newStore{WidePath(data.root() / "Tavrin Credentials")};
  AccountHandOff newHandOff{nullptr, [this] { return now; }};
  DeviceCertificates newDevices{WidePath(data.devices())};
  PinnedPhoneProofs newProofs{newDevices};
  newHandOff.UseLogonProofs(&newProofs);
  PhoneAccounts newAccounts{&newStore, &newHandOff, newDevices, pinned, WidePath(OwnCertificate())};
  ASSERT_EQ(logOn(newAccounts, newHandOff, 2, u"corp\\BOB", kBob, false), AccountResult::Done);
  EXPECT_EQ(logOn(newAccounts, newHandOff, 2, u"corp\\BOB", kBob, false), AccountResult::NotAdmitted)
      << "the stranger waits";
  EXPECT_EQ(logOn(newAccounts, newHandOff, 1, u"CORP\\bob", "", true), AccountResult::NotAdmitted)
      << "a Bluetooth session proves no phone";
  EXPECT_EQ(logOn(newAccounts, newHandOff, 1, u"CORP\\bob", kAlice, true), AccountResult::Done)
      << "the owner's phone is admitted at once";

  EXPECT_EQ(logOn(newAccounts, newHandOff, 2, u"corp\\BOB", kBob, false), AccountResult::NotAdmitted)
      << "the stranger still waits for its own failure";
  EXPECT_EQ(logOn(newAccounts, newHandOff, 1, u"CORP\\bob", "", true), AccountResult::Done)
      << "the owner's success ended the wait the unproven phones share";
  newDevices.Remove(kAlice);
  EXPECT_FALSE(fs::exists(data.devices() / kAlice)) << "its folder goes whole";
  now += std::chrono::minutes(1);
  ASSERT_EQ(newAccounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired);
  ASSERT_EQ(logOn(newAccounts, newHandOff, 2, u"corp\\BOB", kBob, false), AccountResult::Done);
  EXPECT_EQ(logOn(newAccounts, newHandOff, 1, u"CORP\\bob", kAlice, true), AccountResult::NotAdmitted)
      << "paired again, it has proven nothing yet";
}

TEST_F(PhoneAccountsTest, APinnedPhoneMakesRecordsUnderAFewKeysOnly) {
  ASSERT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired);
  ASSERT_EQ(accounts.Pair(kBob, Pem(bob)).result, PairingResult::Paired);
  // Spread out, so that only the bound on keys refuses.
  const auto registerAs = [&](const std::string& uuid, unsigned key, const std::u16string& account) {
    now += std::chrono::minutes(1);
    return accounts.Register(log, MakeKey(key), Le(account), Le(u"pw"), uuid);
  };
  for (unsigned key = 1; key <= kRecordKeysPerPhone; ++key) {
    ASSERT_EQ(registerAs(kAlice, key, u"alice"), AccountResult::Done) << key;
  }
  const unsigned beyond = kRecordKeysPerPhone + 1;
  EXPECT_EQ(registerAs(kAlice, beyond, u"alice"), AccountResult::Failed) << "a record under one key more";
  EXPECT_EQ(accounts.Check(log, MakeKey(beyond)), AccountResult::Failed) << "nothing was stored";
  EXPECT_NE(data.Log("tcp").find("Register refused: the phone has records under as many keys as it may"),
            std::string::npos);
  EXPECT_EQ(registerAs(kAlice, 2, u"carol"), AccountResult::Done) << "a key of its own adds to its record";
  EXPECT_EQ(registerAs(kBob, beyond, u"bob"), AccountResult::Done) << "another phone has room of its own";
  EXPECT_EQ(registerAs("", beyond + 1, u"dave"), AccountResult::Done) << "a Bluetooth session pins no phone";

  const std::string kept = ReadWholeFile(data.devices() / kAlice / "records");
  ASSERT_FALSE(kept.empty()) << "kept beside the pinned certificate";
  EXPECT_EQ(kept.find(std::string(reinterpret_cast<const char*>(MakeKey(1).data()), 32)), std::string::npos)
      << "no key in the clear";

  ASSERT_EQ(accounts.Unpair(log, MakeKey(1), "", kAlice), AccountResult::Done);
  EXPECT_EQ(registerAs(kAlice, beyond, u"alice"), AccountResult::Done) << "a deleted record leaves room";

  // The phone's keys go with its pairing: paired again, it starts with room for new ones.
  devices.Remove(kAlice);
  ASSERT_EQ(accounts.Pair(kAlice, Pem(alice)).result, PairingResult::Paired);
  EXPECT_EQ(registerAs(kAlice, beyond + 2, u"alice"), AccountResult::Done);
}

TEST_F(PhoneAccountsTest, EachPhoneRegistersAndUnlocksWithinItsOwnRate) {
  const PhoneRateLimits limits;
  Register(1, u"alice");
  Register(2, u"bob");
  now += std::chrono::minutes(5);  // the fixture's registers are forgotten

  for (int i = 0; i < limits.registers.burst; ++i) {
    ASSERT_EQ(accounts.Register(log, MakeKey(1), Le(u"a" + std::u16string(1, static_cast<char16_t>(u'0' + i))),
                                Le(u"pw"), kAlice),
              AccountResult::Done)
        << i;
  }
  EXPECT_EQ(accounts.Register(log, MakeKey(1), Le(u"late"), Le(u"pw"), kAlice), AccountResult::Failed);
  EXPECT_NE(data.Log("tcp").find("Register refused: the phone registers too often"), std::string::npos);
  EXPECT_EQ(accounts.Register(log, MakeKey(2), Le(u"other"), Le(u"pw"), kBob), AccountResult::Done)
      << "another phone's rate is its own";
  now += limits.registers.interval;
  EXPECT_EQ(accounts.Register(log, MakeKey(1), Le(u"late"), Le(u"pw"), kAlice), AccountResult::Done)
      << "one more after an interval";

  // Unlocks, each logged on before the next, so that only the rate refuses.
  const auto unlockAs = [&](const std::string& uuid, unsigned key, const std::u16string& account) {
    AdmittedUnlock unlock;
    const AccountResult result = accounts.Unlock(log, MakeKey(key), Le(account), unlock, uuid);
    unlock.HandOver();
    const std::uint64_t number = handOff.Snapshot().number;
    if (result == AccountResult::Done && handOff.Take(number)) handOff.ReportLogon(number, true);
    return result;
  };
  for (int i = 0; i < limits.unlocks.burst; ++i) ASSERT_EQ(unlockAs(kAlice, 1, u"alice"), AccountResult::Done) << i;
  EXPECT_EQ(unlockAs(kAlice, 1, u"alice"), AccountResult::NotAdmitted);
  EXPECT_NE(data.Log("tcp").find("Unlock refused: the phone unlocks too often"), std::string::npos);
  EXPECT_EQ(unlockAs(kBob, 2, u"bob"), AccountResult::Done) << "the owner's phone is not held back by another's";
  // Over Bluetooth a phone is its key, and only an unlock that found its account counts.
  for (int i = 0; i < 3 * limits.unlocks.burst; ++i) unlockAs("", 9, u"bob");
  for (int i = 0; i < limits.unlocks.burst; ++i) unlockAs("", 2, u"bob");
  EXPECT_EQ(unlockAs("", 2, u"bob"), AccountResult::NotAdmitted) << "a key's Bluetooth unlocks share its rate";
  EXPECT_EQ(unlockAs("", 1, u"alice"), AccountResult::Done) << "another key has a rate of its own";
  now += limits.unlocks.interval;
  EXPECT_EQ(unlockAs(kAlice, 1, u"alice"), AccountResult::Done) << "one more after an interval";

  PhoneRateLimits measuring;
  measuring.unbounded = {kAlice};
  PhoneAccounts unbounded{
      &store, &handOff, devices, pinned, WidePath(OwnCertificate()), measuring, [this] { return now; }};
  for (int i = 0; i <= 2 * limits.unlocks.burst; ++i) {
    AdmittedUnlock unlock;
    ASSERT_EQ(unbounded.Unlock(log, MakeKey(1), Le(u"alice"), unlock, kAlice), AccountResult::Done) << i;
    unlock.HandOver();
    const std::uint64_t number = handOff.Snapshot().number;
    if (handOff.Take(number)) handOff.ReportLogon(number, true);
  }
}

}  // namespace
}  // namespace tavrin
