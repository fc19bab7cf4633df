#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "certificates/device_certificates.h"
#include "certificates/phone_logons.h"
#include "support/data_folder.h"
#include "support/device_pinning.h"
#include "support/file_faults.h"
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
  bool StoreOrMatch(const std::string& uuid, const X509* certificate) {
    return testing::PinOrMatch(devices, uuid, certificate);
  }
  testing::ScopedDataFolder data;
  DeviceCertificates devices{WidePath(data.devices()), testing::kUnlimitedPairing};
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
  EXPECT_EQ(devices.CertificatePath(kUuid), WidePath(Pinned())) << "a uuid that never paired still has its path";
  EXPECT_EQ(devices.CertificatePath("../x"), u"");
  EXPECT_EQ(devices.CertificatePath(".."), u"");
}

TEST_F(DeviceCertificatesTest, FirstPairingPinsThenOnlyTheIdenticalCertificateMatches) {
  ASSERT_TRUE(StoreOrMatch(kUuid, phone.certificate.get()));
  const std::string pinned = ReadWholeFile(Pinned());
  EXPECT_EQ(pinned.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(Pinned(), old);
  EXPECT_TRUE(StoreOrMatch(kUuid, phone.certificate.get()));
  EXPECT_EQ(fs::last_write_time(Pinned()), old) << "a match writes nothing";

  EXPECT_FALSE(StoreOrMatch(kUuid, otherPhone.certificate.get()));
  EXPECT_EQ(ReadWholeFile(Pinned()), pinned);
  EXPECT_FALSE(StoreOrMatch(kUuid, nullptr));
  EXPECT_EQ(data.Log(), "") << "a mismatch is the caller's to report";
}

TEST_F(DeviceCertificatesTest, AnUnusablePinnedFileIsReplacedByTheNextPairing) {
  const std::string pem = testing::CertificatePem(phone.certificate.get());
  // What a crash or a full disk of an earlier version's write left.
  for (const std::string& left : {std::string(), pem.substr(0, pem.size() / 2), std::string("not a certificate")}) {
    fs::remove_all(data.devices() / kUuid);
    data.ClearLogs();
    fs::create_directory(data.devices() / kUuid);
    WriteWholeFile(Pinned(), left);
    EXPECT_TRUE(StoreOrMatch(kUuid, phone.certificate.get())) << left.size();
    EXPECT_EQ(ReadWholeFile(Pinned()), pem);
    EXPECT_NE(data.Log().find("\tFailed to read certificate: " + Pinned().string() + "\r\n"), std::string::npos);
    EXPECT_NE(data.Log().find("\tReplacing the unusable pinned certificate " + Pinned().string() + "\r\n"),
              std::string::npos);
    EXPECT_FALSE(StoreOrMatch(kUuid, otherPhone.certificate.get())) << "now it is a pinning";
  }
  EXPECT_EQ(fs::directory_iterator(data.devices() / kUuid)->path().filename(), "certificate.pem");
}

TEST_F(DeviceCertificatesTest, APinnedPathThatCannotBeOpenedIsNotReplaced) {
  fs::create_directories(Pinned());
  EXPECT_FALSE(StoreOrMatch(kUuid, phone.certificate.get()));
  EXPECT_TRUE(fs::is_directory(Pinned()));
  EXPECT_NE(data.Log().find("\tFailed to open certificate file for reading: " + Pinned().string() + "\r\n"),
            std::string::npos);
}

TEST_F(DeviceCertificatesTest, AFailedWriteLeavesNoPinningAndNoDraft) {
  for (const FileFault& fault :
       {FileFault{FileStep::Write, "certificate.pem", 28}, FileFault{FileStep::Flush, "certificate.pem", 28},
        FileFault{FileStep::Move, "certificate.pem", 28}}) {
    fs::remove_all(data.devices() / kUuid);
    {
      testing::ScopedFileFaults faults;
      faults.Arm(fault);
      EXPECT_FALSE(StoreOrMatch(kUuid, phone.certificate.get()));
    }
    EXPECT_FALSE(fs::exists(Pinned()));
    EXPECT_FALSE(fs::exists(Pinned().string() + ".new"));
    EXPECT_TRUE(StoreOrMatch(kUuid, phone.certificate.get())) << "space freed";
  }
  EXPECT_NE(data.Log().find("\tFailed to write certificate file content: " + Pinned().string() + "\r\n"),
            std::string::npos);
}

TEST_F(DeviceCertificatesTest, TheFirstPairingRemovesDraftsAndEmptyFoldersOfCutOffWrites) {
  fs::create_directories(data.devices() / kUuid);
  WriteWholeFile(Pinned().string() + ".new", "-----BEGIN CERT");
  fs::create_directories(data.devices() / "empty-phone");
  // An unpairing cut off after the certificate went, and drafts of the logons and their key.
  fs::create_directories(data.devices() / "unpaired-phone");
  WriteWholeFile(data.devices() / "unpaired-phone" / "logons", "TVL1");
  WriteWholeFile(data.devices() / "unpaired-phone" / "logons.new", "TVL1");
  WriteWholeFile(data.devices() / "unpaired-phone" / "records", "TVK1");
  WriteWholeFile(data.devices() / "logons.key.new", "");
  fs::create_directories(data.devices() / "paired-phone");
  WriteWholeFile(data.devices() / "paired-phone" / "certificate.pem", "");
  WriteWholeFile(data.devices() / "paired-phone" / "logons", "TVL1");
  WriteWholeFile(data.devices() / "paired-phone" / "records", "TVK1");
  WriteWholeFile(data.devices() / "paired-phone" / "records.new", "TVK1");
  ASSERT_TRUE(StoreOrMatch("other-uuid", phone.certificate.get()));
  EXPECT_FALSE(fs::exists(Pinned().string() + ".new"));
  EXPECT_FALSE(fs::exists(data.devices() / "empty-phone"));
  EXPECT_FALSE(fs::exists(data.devices() / kUuid));
  EXPECT_FALSE(fs::exists(data.devices() / "unpaired-phone"));
  EXPECT_FALSE(fs::exists(data.devices() / "logons.key.new"));
  EXPECT_TRUE(fs::exists(data.devices() / "paired-phone" / "logons")) << "a pinned phone's logons stay";
  EXPECT_TRUE(fs::exists(data.devices() / "paired-phone" / "records")) << "and its record keys";
  EXPECT_FALSE(fs::exists(data.devices() / "paired-phone" / "records.new"));
}

// What a pinned phone proved: kept per phone under the PC's secret, bounded, and started afresh by
// a damaged file, a new pinning of the uuid or another PC's secret.
TEST_F(DeviceCertificatesTest, LogonsAreKeptPerPinnedPhoneUnderThePcsSecret) {
  EXPECT_FALSE(devices.NoteLoggedOn(kUuid, u"corp\\bob")) << "not pinned";
  EXPECT_FALSE(fs::exists(data.devices() / kUuid));
  ASSERT_TRUE(StoreOrMatch(kUuid, phone.certificate.get()));
  ASSERT_TRUE(StoreOrMatch("other-uuid", otherPhone.certificate.get()));
  ASSERT_TRUE(devices.NoteLoggedOn(kUuid, u"corp\\bob"));
  EXPECT_TRUE(devices.HasLoggedOn(kUuid, u"corp\\bob"));
  EXPECT_FALSE(devices.HasLoggedOn(kUuid, u"corp\\carol"));
  EXPECT_FALSE(devices.HasLoggedOn("other-uuid", u"corp\\bob")) << "each phone proves its own";
  EXPECT_FALSE(devices.HasLoggedOn("../" + std::string(kUuid), u"corp\\bob")) << "a refused uuid";

  const fs::path logons = data.devices() / kUuid / "logons";
  const std::string kept = ReadWholeFile(logons);
  WriteWholeFile(logons, kept.substr(0, kept.size() - 1));
  EXPECT_FALSE(devices.HasLoggedOn(kUuid, u"corp\\bob")) << "a damaged file proves nothing";
  ASSERT_TRUE(devices.NoteLoggedOn(kUuid, u"corp\\bob"));
  EXPECT_TRUE(devices.HasLoggedOn(kUuid, u"corp\\bob")) << "and the next note replaces it";

  for (int i = 0; i < static_cast<int>(kLoggedOnAccountsKept); ++i) {
    ASSERT_TRUE(devices.NoteLoggedOn(kUuid, u"user" + WidenAscii(std::to_string(i))));
  }
  EXPECT_FALSE(devices.HasLoggedOn(kUuid, u"corp\\bob")) << "the account noted first is dropped";
  EXPECT_TRUE(devices.HasLoggedOn(kUuid, u"user0"));

  const std::string secret = ReadWholeFile(data.devices() / "logons.key");
  ASSERT_EQ(secret.size(), 32u);
  WriteWholeFile(data.devices() / "logons.key", std::string(32, 'x'));
  EXPECT_FALSE(devices.HasLoggedOn(kUuid, u"user0")) << "under another PC's secret";
  WriteWholeFile(data.devices() / "logons.key", secret);
  EXPECT_TRUE(devices.HasLoggedOn(kUuid, u"user0"));

  devices.Remove(kUuid);
  EXPECT_FALSE(fs::exists(data.devices() / kUuid));
  fs::create_directories(data.devices() / kUuid);
  WriteWholeFile(logons, kept);  // an earlier phone's, left by an unpairing cut off
  ASSERT_TRUE(StoreOrMatch(kUuid, phone.certificate.get()));
  EXPECT_FALSE(fs::exists(logons)) << "a new pinning of the uuid starts without logons";
}

TEST_F(DeviceCertificatesTest, NewPairingsAreBoundedInNumberAndRateAndLoggedOncePerMinute) {
  auto now = std::chrono::steady_clock::time_point{};
  DeviceCertificates limited(WidePath(data.devices()), PairingLimits{3, 2, std::chrono::minutes(1)},
                             [&] { return now; });
  const std::string uuids[] = {"phone-1", "phone-2", "phone-3", "phone-4"};
  auto pin = [&](const std::string& uuid, const testing::TestIdentity& id = {}) {
    return limited.Pin(uuid, id.certificate.get());
  };
  EXPECT_EQ(pin(uuids[0], phone), PinResult::Pinned);
  EXPECT_EQ(pin(uuids[1], phone), PinResult::Pinned);
  EXPECT_EQ(pin(uuids[0], phone), PinResult::Matched) << "a re-confirmed pinning is no new pairing";
  EXPECT_EQ(pin(uuids[0], otherPhone), PinResult::Refused);
  EXPECT_EQ(pin(uuids[2], phone), PinResult::OverLimit) << "two new pairings a minute";
  EXPECT_EQ(pin(uuids[3], phone), PinResult::OverLimit);
  EXPECT_FALSE(fs::exists(data.devices() / uuids[2]));
  now += std::chrono::seconds(59);
  EXPECT_EQ(pin(uuids[2], phone), PinResult::OverLimit);
  now += std::chrono::seconds(1);
  EXPECT_EQ(pin(uuids[2], phone), PinResult::Pinned);
  EXPECT_EQ(pin(uuids[3], phone), PinResult::OverLimit) << "three phones pinned";
  now += std::chrono::minutes(5);
  EXPECT_EQ(pin(uuids[3], phone), PinResult::OverLimit) << "the cap holds whatever the rate";
  limited.Remove(uuids[1]);
  EXPECT_EQ(pin(uuids[3], phone), PinResult::Pinned);

  const std::string log = data.Log();
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("New pairing refused: 2 new pairings within the last minute already"), 1u) << log;
  EXPECT_EQ(count("New pairing refused: 3 phones are pinned already"), 2u) << "at 1:00 and at 6:00: " << log;
  EXPECT_EQ(kMaxPinnedPhones, 256u);
  EXPECT_EQ(kNewPairingsPerMinute, 10u);
}

TEST_F(DeviceCertificatesTest, OneSourceGetsItsShareOfNewPairingsAndTheOthersKeepTheirs) {
  auto now = std::chrono::steady_clock::time_point{};
  DeviceCertificates gated(WidePath(data.devices()), PairingLimits{256, 10, std::chrono::minutes(1), 3},
                           [&] { return now; });
  int n = 0;
  const auto pin = [&](const std::string& source) {
    return gated.Pin("phone-" + std::to_string(++n), phone.certificate.get(), source);
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pin("192.0.2.7"), PinResult::Pinned) << i;
  EXPECT_EQ(pin("192.0.2.7"), PinResult::OverLimit) << "the flooding address's share is used";
  EXPECT_NE(data.Log().find("New pairing refused: 3 new pairings from 192.0.2.7 within the last minute already"),
            std::string::npos);
  EXPECT_EQ(pin("192.0.2.8"), PinResult::Pinned) << "another address still pairs";
  EXPECT_EQ(pin(""), PinResult::Pinned) << "and so does Bluetooth";
  now += std::chrono::minutes(1);
  EXPECT_EQ(pin("192.0.2.7"), PinResult::Pinned) << "a minute later";
}

TEST_F(DeviceCertificatesTest, WithEverySlotTakenAnUnusedPhonePinnedLongAgoGivesWay) {
  DeviceCertificates full(WidePath(data.devices()), PairingLimits{3, 100, std::chrono::minutes(1), 100});
  ASSERT_EQ(full.Pin("registered", phone.certificate.get()), PinResult::Pinned);
  ASSERT_EQ(full.Pin("signed-in", phone.certificate.get()), PinResult::Pinned);
  ASSERT_EQ(full.Pin("unused", phone.certificate.get()), PinResult::Pinned);
  WriteWholeFile(data.devices() / "registered" / "records", "TVK1");
  WriteWholeFile(data.devices() / "signed-in" / "logons", "TVL1");
  const auto pinnedAgo = [&](const std::string& uuid, std::chrono::minutes age) {
    fs::last_write_time(Pinned(uuid), fs::file_time_type::clock::now() - age);
  };
  for (const char* uuid : {"registered", "signed-in", "unused"}) pinnedAgo(uuid, std::chrono::minutes(20));
  pinnedAgo("unused", std::chrono::minutes(9));

  EXPECT_EQ(full.Pin("new-1", phone.certificate.get()), PinResult::OverLimit) << "the unused phone is too young";
  pinnedAgo("unused", std::chrono::minutes(11));
  EXPECT_EQ(full.Pin("new-1", phone.certificate.get()), PinResult::Pinned);
  EXPECT_FALSE(fs::exists(data.devices() / "unused")) << "it gave way, folder and all";
  EXPECT_NE(data.Log().find("Pairing slot reclaimed: unpaired "), std::string::npos);
  EXPECT_EQ(full.Pin("new-2", phone.certificate.get()), PinResult::OverLimit)
      << "a phone that registered or signed in never gives way, and new-1 is young";
  EXPECT_TRUE(fs::exists(Pinned("registered")));
  EXPECT_TRUE(fs::exists(Pinned("signed-in")));
  pinnedAgo("new-1", std::chrono::minutes(30));
  EXPECT_EQ(full.Pin("new-2", phone.certificate.get()), PinResult::Pinned);
  EXPECT_FALSE(fs::exists(data.devices() / "new-1"));
}

TEST_F(DeviceCertificatesTest, ARefusedUuidTouchesNothing) {
  fs::create_directory(data.devices() / "x");
  WriteWholeFile(data.devices() / "certificate.pem", "keep");
  for (const char* uuid : {"..", ".", "x/..", "..\\x", "c:x", "\xff\xfe"}) {
    EXPECT_FALSE(StoreOrMatch(uuid, phone.certificate.get())) << uuid;
    devices.Remove(uuid);
  }
  EXPECT_TRUE(fs::exists(data.devices() / "x"));
  EXPECT_EQ(ReadWholeFile(data.devices() / "certificate.pem"), "keep");
  EXPECT_TRUE(fs::exists(data.devices()));
}

TEST_F(DeviceCertificatesTest, WithoutTheDevicesFolderTheWriteFails) {
  fs::remove_all(data.devices());
  EXPECT_FALSE(StoreOrMatch(kUuid, phone.certificate.get()));
  EXPECT_NE(data.Log().find("\tFailed to open certificate file for writing: " + Pinned().string() + "\r\n"),
            std::string::npos);
}

TEST_F(DeviceCertificatesTest, RemovalKeepsAFolderThatHoldsMore) {
  ASSERT_TRUE(StoreOrMatch(kUuid, phone.certificate.get()));
  WriteWholeFile(data.devices() / kUuid / "other", "");
  devices.Remove(kUuid);
  EXPECT_FALSE(fs::exists(Pinned()));
  EXPECT_TRUE(fs::exists(data.devices() / kUuid / "other"));
  devices.Remove("never-paired");
}

TEST_F(DeviceCertificatesTest, TwoPairingsAtOnceUnderOneUuidPinOnlyOne) {
  for (int round = 0; round < 30; ++round) {
    fs::remove_all(data.devices() / kUuid);
    std::latch start(2);
    bool pinned[2] = {false, false};
    auto pair = [&](int which, const X509* certificate) {
      start.arrive_and_wait();
      pinned[which] = StoreOrMatch(kUuid, certificate);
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
