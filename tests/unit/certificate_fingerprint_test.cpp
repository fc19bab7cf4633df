#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "certificates/certificate_fingerprint.h"
#include "certificates/tls_identity.h"
#include "support/command_line.h"
#include "support/data_folder.h"

namespace tavrin {
namespace {

using testing::WriteWholeFile;

class CertificateFingerprintTest : public ::testing::Test {
 protected:
  std::string Path() const { return (data.data() / "certificate.pem").string(); }
  // "SHA1 Fingerprint=AB:CD:..." from the command line, lowercased.
  std::string OpensslFingerprint() const {
    testing::CommandResult result =
        testing::RunCommand("openssl x509 -in " + testing::ShellQuote(Path()) + " -noout -fingerprint -sha1");
    EXPECT_EQ(result.status, 0) << result.output;
    std::string value = result.output.substr(result.output.find('=') + 1);
    value.erase(value.find_last_not_of('\n') + 1);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value;
  }
  testing::ScopedDataFolder data;
};

TEST_F(CertificateFingerprintTest, EqualsTheStandardToolsSha1FingerprintInLowercase) {
  ASSERT_TRUE(GenerateTlsIdentity());
  const std::string fingerprint = CertificateFingerprint(Path());
  EXPECT_EQ(fingerprint.size(), 59u);
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9a-f]{2}(:[0-9a-f]{2}){19}"))) << fingerprint;
  EXPECT_EQ(fingerprint, OpensslFingerprint());

  ASSERT_TRUE(GenerateTlsIdentity());
  EXPECT_NE(CertificateFingerprint(Path()), fingerprint) << "a new identity, a new fingerprint";
  EXPECT_EQ(CertificateFingerprint(Path()), OpensslFingerprint());
}

TEST_F(CertificateFingerprintTest, AnUnloadableFileGivesTheErrorText) {
  EXPECT_EQ(CertificateFingerprint(Path()), "Error: Could not load communication certificate!");
  EXPECT_NE(data.Log().find("Failed to open certificate file for reading: " + Path()), std::string::npos);
  WriteWholeFile(Path(), "garbage");
  EXPECT_EQ(CertificateFingerprint(Path()), "Error: Could not load communication certificate!");
  EXPECT_NE(data.Log().find("Failed to read certificate: " + Path()), std::string::npos);
}

}  // namespace
}  // namespace tavrin
