#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>

#include "certificates/certificate_files.h"
#include "support/data_folder.h"
#include "support/test_tls.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::WidePath;
using testing::WriteWholeFile;

class CertificateFilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (data.root() / name).string(); }
  testing::ScopedDataFolder data;
  testing::TestIdentity identity;
};

TEST_F(CertificateFilesTest, WriteThenLoadGivesTheSameCertificateAndReplacesAnOldFile) {
  WriteWholeFile(Path("c.pem"), std::string(5000, '#'));
  ASSERT_TRUE(WriteCertificateFile(Path("c.pem"), identity.certificate.get()));
  const std::string text = ReadWholeFile(Path("c.pem"));
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(text.find('#'), std::string::npos);
  const CertificatePtr loaded = LoadCertificateFile(Path("c.pem"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(X509_cmp(loaded.get(), identity.certificate.get()), 0);
  EXPECT_EQ(ReadCertificateText(WidePath(Path("c.pem"))), text);
}

TEST_F(CertificateFilesTest, ANullCertificateWritesNothing) {
  EXPECT_FALSE(WriteCertificateFile(Path("c.pem"), nullptr));
  EXPECT_FALSE(fs::exists(Path("c.pem")));
  EXPECT_EQ(data.Log(), "");
}

TEST_F(CertificateFilesTest, LoadFailuresAreLoggedWithThePath) {
  EXPECT_FALSE(LoadCertificateFile(Path("missing.pem")));
  EXPECT_NE(data.Log().find("\tFailed to open certificate file for reading: " + Path("missing.pem") + "\r\n"),
            std::string::npos);
  for (const std::string& content : {std::string(), std::string("not pem")}) {
    data.ClearLogs();
    WriteWholeFile(Path("bad.pem"), content);
    EXPECT_FALSE(LoadCertificateFile(Path("bad.pem")));
    EXPECT_NE(data.Log().find("\tFailed to read certificate: " + Path("bad.pem") + "\r\n"), std::string::npos);
  }
}

TEST_F(CertificateFilesTest, AFileBeyondTheBoundIsNotRead) {
  ASSERT_TRUE(WriteCertificateFile(Path("c.pem"), identity.certificate.get()));
  const std::string pem = ReadWholeFile(Path("c.pem"));
  WriteWholeFile(Path("big.pem"), std::string(kMaxCertificateFileBytes, '\n') + pem);
  EXPECT_FALSE(LoadCertificateFile(Path("big.pem")));
  EXPECT_EQ(ReadCertificateText(WidePath(Path("big.pem"))), "");
  WriteWholeFile(Path("fits.pem"), std::string(kMaxCertificateFileBytes - pem.size(), '\n') + pem);
  EXPECT_TRUE(LoadCertificateFile(Path("fits.pem")));
}

TEST_F(CertificateFilesTest, WriteFailuresAreLoggedWithThePath) {
  const std::string inMissingFolder = Path("none/c.pem");
  EXPECT_FALSE(WriteCertificateFile(inMissingFolder, identity.certificate.get()));
  EXPECT_NE(data.Log().find("\tFailed to open certificate file for writing: " + inMissingFolder + "\r\n"),
            std::string::npos);
}

TEST_F(CertificateFilesTest, PathsLongerThan259BytesCannotBeOpened) {
  const std::string folder = Path(std::string(250 - data.root().string().size(), 'd'));
  fs::create_directory(folder);
  const std::string tooLong = folder + "/" + std::string(259 - folder.size(), 'c');
  ASSERT_EQ(tooLong.size(), 260u);
  EXPECT_FALSE(WriteCertificateFile(tooLong, identity.certificate.get()));
  EXPECT_FALSE(fs::exists(tooLong));
  EXPECT_NE(data.Log().find("Failed to open certificate file for writing: " + tooLong), std::string::npos);
  WriteWholeFile(tooLong, "");
  EXPECT_FALSE(LoadCertificateFile(tooLong));
  EXPECT_NE(data.Log().find("Failed to open certificate file for reading: " + tooLong), std::string::npos);
  const std::string fits = tooLong.substr(0, 259);
  EXPECT_TRUE(WriteCertificateFile(fits, identity.certificate.get()));
  EXPECT_TRUE(LoadCertificateFile(fits));
}

TEST_F(CertificateFilesTest, ReadCertificateTextStopsAtAZeroByteAndFailsQuietlyOnEmptyFiles) {
  WriteWholeFile(Path("z.pem"), std::string("-----BEGIN\0rest", 15));
  EXPECT_EQ(ReadCertificateText(WidePath(Path("z.pem"))), "-----BEGIN");
  WriteWholeFile(Path("empty.pem"), "");
  EXPECT_EQ(ReadCertificateText(WidePath(Path("empty.pem"))), "");
  EXPECT_EQ(data.Log(), "");
  EXPECT_EQ(ReadCertificateText(WidePath(Path("missing.pem"))), "");
  EXPECT_NE(data.Log().find("\tFailed to open certificate file: " + Path("missing.pem") + " error code: 2\r\n"),
            std::string::npos)
      << data.Log();
}

}  // namespace
}  // namespace tavrin
