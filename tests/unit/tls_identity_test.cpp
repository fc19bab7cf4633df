#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "base/data_folders.h"
#include "certificates/certificate_files.h"
#include "certificates/key_password.h"
#include "certificates/tls_identity.h"
#include "support/command_line.h"
#include "support/data_folder.h"
#include "support/file_faults.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::WriteWholeFile;

class TlsIdentityTest : public ::testing::Test {
 protected:
  fs::path Certificate() const { return data.data() / "certificate.pem"; }
  fs::path Key() const { return data.data() / "privKey.pem"; }
  fs::path Password() const { return data.data() / "privKeyPass.crypt"; }
  std::string Openssl(const std::string& arguments) {
    const testing::CommandResult result = RunCommand("openssl " + arguments);
    EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
    return result.output;
  }

  testing::ScopedDataFolder data;
};

// "notBefore=Jan  2 03:04:05 2025 GMT" as seconds since the epoch.
time_t OpensslDate(const std::string& line) {
  std::tm parts{};
  const std::string value = line.substr(line.find('=') + 1);
  EXPECT_NE(::strptime(value.c_str(), "%b %d %H:%M:%S %Y GMT", &parts), nullptr) << line;
  return ::timegm(&parts);
}

TEST_F(TlsIdentityTest, PathsLieDirectlyInTheDataFolder) {
  EXPECT_EQ(CertificateFilePath(), testing::WidePath(Certificate()));
  EXPECT_EQ(PrivateKeyFilePath(), testing::WidePath(Key()));
  EXPECT_EQ(KeyPasswordFilePath(), testing::WidePath(Password()));
}

TEST_F(TlsIdentityTest, TheCertificateReadsAsPhonesExpectItWithTheOpensslCommandLine) {
  const time_t before = ::time(nullptr);
  ASSERT_TRUE(GenerateTlsIdentity());
  const time_t after = ::time(nullptr);
  const std::string path = ShellQuote(Certificate().string());

  const std::string text = Openssl("x509 -in " + path + " -noout -text");
  EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial Number: 1 (0x1)"), std::string::npos);
  EXPECT_NE(text.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos);
  EXPECT_EQ(text.find("X509v3"), std::string::npos) << "no extensions";

  // RFC 2253 order is last entry first; "\ " is the escaped trailing space of "TVR ".
  EXPECT_EQ(Openssl("x509 -in " + path + " -noout -subject -nameopt RFC2253"),
            "subject=CN=TVR\\ ,O=Orlenby Apps,C=RO\n");
  EXPECT_EQ(Openssl("x509 -in " + path + " -noout -issuer -nameopt RFC2253"), "issuer=CN=TVR\\ ,O=Orlenby Apps,C=RO\n");

  const std::string dates = Openssl("x509 -in " + path + " -noout -startdate -enddate");
  const std::size_t split = dates.find('\n');
  const time_t notBefore = OpensslDate(dates.substr(0, split));
  const time_t notAfter = OpensslDate(dates.substr(split + 1));
  constexpr time_t kDay = 24 * 60 * 60;
  EXPECT_GE(notBefore, before - 365 * kDay);
  EXPECT_LE(notBefore, after - 365 * kDay);
  EXPECT_EQ(notAfter - notBefore, (365 + 3650) * kDay);

  Openssl("verify -CAfile " + path + " -no_check_time -auth_level 0 " + path);
}

TEST_F(TlsIdentityTest, TheKeyOpensWithTheStoredPasswordOnly) {
  ASSERT_TRUE(GenerateTlsIdentity());
  const KeyPasswordHolder password = ReadKeyPassword();
  ASSERT_TRUE(password);
  ASSERT_TRUE(std::regex_match(password.get(), std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
  EXPECT_EQ(ReadWholeFile(Password()).find(password.get()), std::string::npos) << "never stored in the clear";

  const std::string key = ShellQuote(Key().string());
  EXPECT_EQ(ReadWholeFile(Key()).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
  EXPECT_NE(Openssl("asn1parse -in " + key).find("des-ede3-cbc"), std::string::npos);
  const std::string publicKey =
      Openssl("pkey -in " + key + " -passin pass:" + std::string(password.get()) + " -pubout");
  EXPECT_EQ(publicKey, Openssl("x509 -in " + ShellQuote(Certificate().string()) + " -noout -pubkey"));
  EXPECT_NE(RunCommand("openssl pkey -in " + key + " -passin pass:wrong -noout").status, 0);

  // As the TLS server loads it: the password callback with the holder's text as user data.
  BIO* file = BIO_new_file(Key().c_str(), "r");
  ASSERT_NE(file, nullptr);
  EVP_PKEY* loaded = PEM_read_bio_PrivateKey(file, nullptr, KeyPasswordCallback, password.get());
  BIO_free(file);
  ASSERT_NE(loaded, nullptr);
  const CertificatePtr certificate = LoadCertificateFile(Certificate().string());
  EXPECT_EQ(X509_check_private_key(certificate.get(), loaded), 1);
  EVP_PKEY_free(loaded);
}

TEST_F(TlsIdentityTest, EnsureLeavesThreePresentFilesAloneEvenWhenTheyDoNotBelongTogether) {
  WriteWholeFile(Certificate(), "not a certificate");
  WriteWholeFile(Key(), "not a key");
  WriteWholeFile(Password(), "x");
  EnsureTlsIdentity();
  EXPECT_EQ(ReadWholeFile(Certificate()), "not a certificate");
  EXPECT_EQ(ReadWholeFile(Key()), "not a key");
  EXPECT_EQ(ReadWholeFile(Password()), "x");
}

class TlsIdentityRegeneration : public TlsIdentityTest,
                                public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(TlsIdentityRegeneration, AMissingOrEmptyFileRenewsAllThree) {
  const auto [name, truncate] = GetParam();
  ASSERT_TRUE(GenerateTlsIdentity());
  const std::string certificate = ReadWholeFile(Certificate());
  const std::string key = ReadWholeFile(Key());
  const std::string password = ReadWholeFile(Password());
  if (truncate) {
    WriteWholeFile(data.data() / name, "");
  } else {
    fs::remove(data.data() / name);
  }
  EnsureTlsIdentity();
  EXPECT_NE(ReadWholeFile(Certificate()), certificate);
  EXPECT_NE(ReadWholeFile(Key()), key);
  EXPECT_NE(ReadWholeFile(Password()), password);
  EXPECT_TRUE(ReadKeyPassword());
  EXPECT_EQ(Openssl("x509 -in " + ShellQuote(Certificate().string()) + " -noout -serial"), "serial=01\n");
}

INSTANTIATE_TEST_SUITE_P(All, TlsIdentityRegeneration,
                         ::testing::Combine(::testing::Values("certificate.pem", "privKey.pem", "privKeyPass.crypt"),
                                            ::testing::Bool()));

// The certificate says the identity is there: whatever stops a generation, a start finds either
// no certificate (and makes all three again) or a certificate whose key opens with the stored
// password and belongs to it, never an earlier certificate beside a new key.
class TlsIdentityInterrupted : public TlsIdentityTest {
 protected:
  // An earlier whole identity whose key file went missing: the next start generates again.
  void SetUp() override {
    ASSERT_TRUE(GenerateTlsIdentity());
    earlierCertificate = ReadWholeFile(Certificate());
    fs::remove(Key());
  }
  bool Whole() {
    const KeyPasswordHolder password = ReadKeyPassword();
    const CertificatePtr certificate = LoadCertificateFile(Certificate().string());
    BIO* file = BIO_new_file(Key().c_str(), "r");
    EVP_PKEY* key = file != nullptr && password
                        ? PEM_read_bio_PrivateKey(file, nullptr, KeyPasswordCallback, password.get())
                        : nullptr;
    BIO_free(file);
    const bool whole = key != nullptr && certificate && X509_check_private_key(certificate.get(), key) == 1;
    EVP_PKEY_free(key);
    return whole;
  }
  std::string earlierCertificate;
};

TEST_F(TlsIdentityInterrupted, AFailureBeforeTheCertificateLeavesNoneAndTheNextStartMakesAWholeOne) {
  {
    testing::ScopedFileFaults faults;
    faults.Arm(FileFault{FileStep::Open, "certificate.pem.new"});
    EnsureTlsIdentity();
  }
  EXPECT_FALSE(fs::exists(Certificate())) << "the earlier certificate does not stay beside the new key";
  EXPECT_FALSE(TlsIdentityPresent());
  EnsureTlsIdentity();
  EXPECT_TRUE(Whole());
  EXPECT_NE(ReadWholeFile(Certificate()), earlierCertificate);
}

TEST_F(TlsIdentityInterrupted, AProcessKilledAtAnyFileStepLeavesNoIdentityOrAWholeOne) {
  const std::string certificate = ReadWholeFile(Certificate());
  const std::string password = ReadWholeFile(Password());
  int killed = 0;
  for (int point = 1; point < 100; ++point) {
    WriteWholeFile(Certificate(), certificate);
    WriteWholeFile(Password(), password);
    fs::remove(Key());
    const pid_t child = ::fork();
    if (child == 0) {
      FileFault kill{FileStep::Any, "", EIO, point - 1, 1};
      kill.action = FileFaultAction::Kill;
      ArmFileFault(kill);
      EnsureTlsIdentity();
      ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFSIGNALED(status)) break;  // the generation made fewer file calls: every step was a kill point
    ++killed;
    EXPECT_TRUE(!TlsIdentityPresent() || Whole()) << "killed at file call " << point;
    EXPECT_TRUE(!TlsIdentityPresent() || ReadWholeFile(Certificate()) != certificate) << point;
  }
  EXPECT_GE(killed, 4) << "the removal, the password file and the certificate's draft and rename";
}

TEST_F(TlsIdentityTest, AMissingDataFolderStopsAtThePrivateKeyFile) {
  DataFolderPaths paths = DataFolderPathsUnder(testing::WidePath(data.data()));
  paths.dataFolder = testing::WidePath(data.root() / "missing");
  SetDataFolderPaths(paths);
  EXPECT_FALSE(GenerateTlsIdentity());
  const std::string log = data.Log();
  EXPECT_NE(log.find("\tFailed to write private key content!\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("password"), std::string::npos) << "the password file is never attempted";
}

TEST_F(TlsIdentityTest, ADataFolderPathTooLongForThePemRoutinesIsRefused) {
  fs::path deep = data.root();
  while (deep.string().size() < 250) deep /= "folder";
  fs::create_directories(deep);
  DataFolderPaths paths = DataFolderPathsUnder(testing::WidePath(data.data()));
  paths.dataFolder = testing::WidePath(deep);
  SetDataFolderPaths(paths);
  EXPECT_FALSE(GenerateTlsIdentity());
  EXPECT_NE(data.Log().find("Failed to write private key content!"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
}  // namespace tavrin
