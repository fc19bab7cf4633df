#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "certificates/device_certificates.h"
#include "support/data_folder.h"
#include "support/test_tls.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::WidePath;
using testing::WriteWholeFile;

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

class DeviceCertificatesTest : public ::testing::Test {
 protected:
  fs::path Pinned(const std::string& uuid = kUuid) const { return data.devices() / uuid / "certificate.pem"; }
  testing::ScopedDataFolder data;
  testing::TestIdentity phone;
  testing::TestIdentity otherPhone;
};

TEST(DeviceCertificates, PlainFolderNames) {
  for (const char* accepted : {kUuid, "a", "...", "name with spaces", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_TRUE(IsPlainFolderName(accepted)) << accepted;
  }
  for (const char* refused :
       {"", ".", "..", "a\\b", "a/b", "c:", "a*", "a?", "a\"", "a<", "a>", "a|", "tab\there", "\x1f", "\xff", "\xc3"}) {
    EXPECT_FALSE(IsPlainFolderName(refused)) << refused;
  }
}

TEST_F(DeviceCertificatesTest, PathsNameTheDevicesFolderOrNothing) {
  EXPECT_EQ(DeviceFolderPath(kUuid), WidePath(data.devices() / kUuid));
  EXPECT_EQ(DeviceCertificatePath(kUuid), WidePath(Pinned())) << "a uuid that never paired still has its path";
  EXPECT_EQ(DeviceFolderPath("../x"), u"");
  EXPECT_EQ(DeviceCertificatePath(".."), u"");
}

TEST_F(DeviceCertificatesTest, FirstPairingPinsThenOnlyTheIdenticalCertificateMatches) {
  ASSERT_TRUE(StoreOrMatchDeviceCertificate(kUuid, phone.certificate.get()));
  const std::string pinned = ReadWholeFile(Pinned());
  EXPECT_EQ(pinned.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(Pinned(), old);
  EXPECT_TRUE(StoreOrMatchDeviceCertificate(kUuid, phone.certificate.get()));
  EXPECT_EQ(fs::last_write_time(Pinned()), old) << "a match writes nothing";

  EXPECT_FALSE(StoreOrMatchDeviceCertificate(kUuid, otherPhone.certificate.get()));
  EXPECT_EQ(ReadWholeFile(Pinned()), pinned);
  EXPECT_FALSE(StoreOrMatchDeviceCertificate(kUuid, nullptr));
  EXPECT_EQ(data.Log(), "") << "a mismatch is the caller's to report";
}

TEST_F(DeviceCertificatesTest, AnEmptyPinnedFileFailsEveryPairingUntilRemoved) {
  fs::create_directory(data.devices() / kUuid);
  WriteWholeFile(Pinned(), "");
  EXPECT_FALSE(StoreOrMatchDeviceCertificate(kUuid, phone.certificate.get()));
  EXPECT_NE(data.Log().find("\tFailed to read certificate: " + Pinned().string() + "\r\n"), std::string::npos);
  RemoveDeviceFolder(kUuid);
  EXPECT_FALSE(fs::exists(data.devices() / kUuid));
  EXPECT_TRUE(StoreOrMatchDeviceCertificate(kUuid, phone.certificate.get()));
}

TEST_F(DeviceCertificatesTest, ARefusedUuidTouchesNothing) {
  fs::create_directory(data.devices() / "x");
  WriteWholeFile(data.devices() / "certificate.pem", "keep");
  for (const char* uuid : {"..", ".", "x/..", "..\\x", "c:x", "\xff\xfe"}) {
    EXPECT_FALSE(StoreOrMatchDeviceCertificate(uuid, phone.certificate.get())) << uuid;
    RemoveDeviceFolder(uuid);
  }
  EXPECT_TRUE(fs::exists(data.devices() / "x"));
  EXPECT_EQ(ReadWholeFile(data.devices() / "certificate.pem"), "keep");
  EXPECT_TRUE(fs::exists(data.devices()));
}

TEST_F(DeviceCertificatesTest, WithoutTheDevicesFolderTheWriteFails) {
  fs::remove_all(data.devices());
  EXPECT_FALSE(StoreOrMatchDeviceCertificate(kUuid, phone.certificate.get()));
  EXPECT_NE(data.Log().find("\tFailed to open certificate file for writing: " + Pinned().string() + "\r\n"),
            std::string::npos);
}

TEST_F(DeviceCertificatesTest, RemovalKeepsAFolderThatHoldsMore) {
  ASSERT_TRUE(StoreOrMatchDeviceCertificate(kUuid, phone.certificate.get()));
  WriteWholeFile(data.devices() / kUuid / "other", "");
  RemoveDeviceFolder(kUuid);
  EXPECT_FALSE(fs::exists(Pinned()));
  EXPECT_TRUE(fs::exists(data.devices() / kUuid / "other"));
  RemoveDeviceFolder("never-paired");
}

TEST_F(DeviceCertificatesTest, TwoPairingsAtOnceUnderOneUuidPinOnlyOne) {
  for (int round = 0; round < 30; ++round) {
    fs::remove_all(data.devices() / kUuid);
    std::latch start(2);
    bool pinned[2] = {false, false};
    auto pair = [&](int which, const X509* certificate) {
      start.arrive_and_wait();
      pinned[which] = StoreOrMatchDeviceCertificate(kUuid, certificate);
    };
    std::thread tcp(pair, 0, phone.certificate.get());
    std::thread bluetooth(pair, 1, otherPhone.certificate.get());
    tcp.join();
    bluetooth.join();
    ASSERT_NE(pinned[0], pinned[1]) << "round " << round;
  }
}

}  // namespace
}  // namespace tavrin
