#include "certificates/pinned_certificate_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "certificates/certificate_files.h"
#include "support/data_folder.h"
#include "support/modified_time.h"
#include "support/test_tls.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::CertificatePem;
using testing::TestIdentity;
using testing::WriteWholeFile;

class PinnedCertificateCacheTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (data.devices() / name).string(); }
  // Replaces the file in one step, as a reader must never see half of it.
  void Replace(const std::string& path, const std::string& text) const {
    WriteWholeFile(path + ".new", text);
    fs::rename(path + ".new", path);
  }
  testing::ScopedDataFolder data;
  TestIdentity pinned;
  TestIdentity other;
};

TEST_F(PinnedCertificateCacheTest, AnUnchangedFileGivesTheCertificateParsedBefore) {
  PinnedCertificateCache cache;
  WriteWholeFile(Path("phone.pem"), CertificatePem(pinned.certificate.get()));
  const CertificatePtr first = cache.Load(Path("phone.pem"));
  const CertificatePtr second = cache.Load(Path("phone.pem"));
  ASSERT_TRUE(first);
  EXPECT_EQ(X509_cmp(first.get(), pinned.certificate.get()), 0);
  EXPECT_EQ(second.get(), first.get());
}

// Whatever the file holds at the load is what is trusted; then the original pinned again is
// trusted again, parsed anew.
TEST_F(PinnedCertificateCacheTest, TheFileAsItIsNowDecides) {
  const std::string pinnedPem = CertificatePem(pinned.certificate.get());
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    const X509* expected;  // null: nothing is trusted
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"paired again with another certificate",
       [&](const std::string& path) { Replace(path, CertificatePem(other.certificate.get())); },
       other.certificate.get(), nullptr},
      {"unpaired", [](const std::string& path) { fs::remove(path); }, nullptr,
       "Failed to open certificate file for reading: "},
      {"not a certificate any more", [&](const std::string& path) { Replace(path, "not pem"); }, nullptr,
       "Failed to read certificate: "},
      {"the same certificate after too many bytes",
       [&](const std::string& path) { Replace(path, std::string(kMaxCertificateFileBytes, '\n') + pinnedPem); },
       nullptr, "Failed to read certificate: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PinnedCertificateCache cache;
    const std::string path = Path("phone.pem");
    Replace(path, pinnedPem);
    ASSERT_TRUE(cache.Load(path));
    data.ClearLogs();
    c.change(path);
    const CertificatePtr now = cache.Load(path);
    if (c.expected == nullptr) {
      EXPECT_FALSE(now);
      EXPECT_EQ(cache.Size(), 0u);
      EXPECT_NE(data.Log().find(std::string(c.logged) + path), std::string::npos);
    } else {
      ASSERT_TRUE(now);
      EXPECT_EQ(X509_cmp(now.get(), c.expected), 0);
    }
    Replace(path, pinnedPem);
    const CertificatePtr again = cache.Load(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(X509_cmp(again.get(), pinned.certificate.get()), 0);
  }
}

// The file's identity stands for its bytes: an unchanged file is not read again, and every way of
// changing it, even one that keeps its size and sets its modification time back, is seen.
TEST_F(PinnedCertificateCacheTest, AChangedFileIsSeenByItsIdentityAndAnUnchangedOneIsNotRead) {
  constexpr auto kSettle = std::chrono::milliseconds(50);
  // Two different certificates of the same length: PEM reading skips text before the BEGIN line.
  std::string pinnedPem = CertificatePem(pinned.certificate.get());
  std::string otherPem = CertificatePem(other.certificate.get());
  const std::size_t length = testing::PadToSameLength(pinnedPem, otherPem);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    const X509* expected;  // null: nothing is trusted
    bool read;             // whether the load after the change reads the file
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&) {}, pinned.certificate.get(), false},
      {"rewritten in place, same size, old modification time",
       [&](const std::string& path) {
         const struct timespec before = testing::ModifiedTime(path);
         WriteWholeFile(path, otherPem);
         testing::SetModifiedTime(path, before);
       },
       other.certificate.get(), true},
      {"replaced by rename, same size, old modification time",
       [&](const std::string& path) {
         const struct timespec before = testing::ModifiedTime(path);
         WriteWholeFile(path + ".new", otherPem);
         testing::SetModifiedTime(path + ".new", before);
         fs::rename(path + ".new", path);
       },
       other.certificate.get(), true},
      {"removed", [](const std::string& path) { fs::remove(path); }, nullptr, true},
      {"made empty", [](const std::string& path) { WriteWholeFile(path, ""); }, nullptr, true},
      {"garbage of the same size", [&](const std::string& path) { WriteWholeFile(path, std::string(length, 'x')); },
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PinnedCertificateCache cache(PinnedCertificateCache::kDefaultCapacity, kSettle);
    const std::string path = Path("phone.pem");
    Replace(path, pinnedPem);
    std::this_thread::sleep_for(kSettle + std::chrono::milliseconds(20));
    const CertificatePtr first = cache.Load(path);
    ASSERT_TRUE(first);
    ASSERT_EQ(cache.FileReads(), 1u);
    c.change(path);
    const CertificatePtr now = cache.Load(path);
    EXPECT_EQ(cache.FileReads(), c.read ? 2u : 1u);
    if (c.expected == nullptr) {
      EXPECT_FALSE(now);
      EXPECT_EQ(cache.Size(), 0u);
    } else {
      ASSERT_TRUE(now);
      EXPECT_EQ(X509_cmp(now.get(), c.expected), 0);
      if (!c.read) {
        EXPECT_EQ(now.get(), first.get());
      }
    }
  }
}

// A file changed within the settling time is read at every load: a second change within the same
// tick of the file system's clock would leave its identity as it was.
TEST_F(PinnedCertificateCacheTest, AFileJustChangedIsReadUntilItSettles) {
  PinnedCertificateCache cache(PinnedCertificateCache::kDefaultCapacity, std::chrono::hours(1));
  const std::string path = Path("phone.pem");
  Replace(path, CertificatePem(pinned.certificate.get()));
  const CertificatePtr first = cache.Load(path);
  const CertificatePtr second = cache.Load(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(second.get(), first.get());  // the same bytes keep their parsed certificate
  EXPECT_EQ(cache.FileReads(), 2u);
}

TEST_F(PinnedCertificateCacheTest, HoldsAtMostItsCapacityAndKeepsTheLatestUsed) {
  PinnedCertificateCache cache(2);
  const std::vector<const TestIdentity*> phones = {&pinned, &other, &pinned};
  for (std::size_t i = 0; i < phones.size(); ++i)
    WriteWholeFile(Path(std::to_string(i)), CertificatePem(phones[i]->certificate.get()));
  const CertificatePtr first = cache.Load(Path("0"));
  for (std::size_t round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < phones.size(); ++i) {
      const CertificatePtr loaded = cache.Load(Path(std::to_string(i)));
      ASSERT_TRUE(loaded);
      EXPECT_EQ(X509_cmp(loaded.get(), phones[i]->certificate.get()), 0);
      EXPECT_LE(cache.Size(), 2u);
    }
  }
  const CertificatePtr latest = cache.Load(Path("2"));
  EXPECT_EQ(cache.Load(Path("2")).get(), latest.get());
  ASSERT_TRUE(first);  // an evicted certificate stays valid for the connection that holds it
  EXPECT_EQ(X509_cmp(first.get(), pinned.certificate.get()), 0);
}

// Connections on several threads load while the phone pairs again and again with one of two
// certificates: each gets one of the two whole, never a failure nor a third.
TEST_F(PinnedCertificateCacheTest, ConcurrentLoadsDuringReplacementsSeeOnlyWholeCertificates) {
  PinnedCertificateCache cache;
  const std::string path = Path("phone.pem");
  const std::string pems[2] = {CertificatePem(pinned.certificate.get()), CertificatePem(other.certificate.get())};
  Replace(path, pems[0]);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300 || !done; ++i) {
        const CertificatePtr loaded = cache.Load(path);
        if (!loaded || (X509_cmp(loaded.get(), pinned.certificate.get()) != 0 &&
                        X509_cmp(loaded.get(), other.certificate.get()) != 0)) {
          ++wrong;
        }
        if (i > 100000) break;
      }
    });
  }
  for (int i = 0; i < 100; ++i) Replace(path, pems[i % 2]);
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavrin
