#include "certificates/certificate_fingerprint_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "certificates/certificate_fingerprint.h"
#include "certificates/tls_identity.h"
#include "support/data_folder.h"
#include "support/modified_time.h"
#include "support/test_tls.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::CertificatePem;
using testing::TestIdentity;
using testing::WriteWholeFile;

class CertificateFingerprintCacheTest : public ::testing::Test {
 protected:
  std::string Path() const { return (data.data() / "certificate.pem").string(); }
  testing::ScopedDataFolder data;
  TestIdentity first;
  TestIdentity second;
};

// The fingerprint follows the file: an unchanged identity is not read again, and every way of
// replacing it, even one that keeps its size and sets its modification time back, is seen.
TEST_F(CertificateFingerprintCacheTest, FollowsAReplacedCertificateAndReusesAnUnchangedOne) {
  // Two different certificates of the same length: PEM reading skips text before the BEGIN line.
  std::string firstPem = CertificatePem(first.certificate.get());
  std::string secondPem = CertificatePem(second.certificate.get());
  const std::size_t length = testing::PadToSameLength(firstPem, secondPem);
  const std::string secondFingerprint = CertificateFingerprintOf(second.certificate.get());
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::string expected;  // empty: a fingerprint neither of the two, as a remade identity has
    bool read;             // whether the call after the change reads the file
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&) {}, CertificateFingerprintOf(first.certificate.get()), false},
      {"remade as a damaged identity is", [](const std::string&) { ASSERT_TRUE(GenerateTlsIdentity()); }, "", true},
      {"replaced by rename, same size, old modification time",
       [&](const std::string& path) {
         const struct timespec before = testing::ModifiedTime(path);
         WriteWholeFile(path + ".new", secondPem);
         testing::SetModifiedTime(path + ".new", before);
         fs::rename(path + ".new", path);
       },
       secondFingerprint, true},
      {"rewritten in place, same size, old modification time",
       [&](const std::string& path) {
         const struct timespec before = testing::ModifiedTime(path);
         WriteWholeFile(path, secondPem);
         testing::SetModifiedTime(path, before);
       },
       secondFingerprint, true},
      {"removed", [](const std::string& path) { fs::remove(path); }, kFingerprintErrorText, true},
      {"garbage of the same size", [&](const std::string& path) { WriteWholeFile(path, std::string(length, 'x')); },
       kFingerprintErrorText, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No settling time: the file's identity stands for its bytes at once.
    CertificateFingerprintCache cache(std::chrono::nanoseconds(0));
    const std::string path = Path();
    WriteWholeFile(path, firstPem);
    const std::string before = cache.Fingerprint(path);
    ASSERT_EQ(before, CertificateFingerprintOf(first.certificate.get()));
    EXPECT_EQ(cache.Fingerprint(path), before);
    ASSERT_EQ(cache.FileReads(), 1u);
    c.change(path);
    const std::string now = cache.Fingerprint(path);
    EXPECT_EQ(cache.FileReads(), c.read ? 2u : 1u);
    if (c.expected.empty()) {
      EXPECT_EQ(now, CertificateFingerprint(path));
      EXPECT_NE(now, before);
      EXPECT_NE(now, kFingerprintErrorText);
    } else {
      EXPECT_EQ(now, c.expected);
    }
    // An error is never kept: the identity written again is shown at the next call.
    WriteWholeFile(path, firstPem);
    EXPECT_EQ(cache.Fingerprint(path), before);
  }
}

// A file changed within the settling time is read at every call: a second change within the same
// tick of the file system's clock would leave its identity as it was.
TEST_F(CertificateFingerprintCacheTest, AFileJustChangedIsReadUntilItSettles) {
  CertificateFingerprintCache cache(std::chrono::hours(1));
  WriteWholeFile(Path(), CertificatePem(first.certificate.get()));
  EXPECT_EQ(cache.Fingerprint(Path()), CertificateFingerprintOf(first.certificate.get()));
  WriteWholeFile(Path(), CertificatePem(second.certificate.get()));
  EXPECT_EQ(cache.Fingerprint(Path()), CertificateFingerprintOf(second.certificate.get()));
  EXPECT_EQ(cache.FileReads(), 2u);
}

// LogonUI's thread shows the fingerprint while a server thread remakes the identity (a draft renamed
// over the path): every call gives one of the two certificates' fingerprints, never a mix or an
// error, and once the remaking is over the last one.
TEST_F(CertificateFingerprintCacheTest, AReaderDuringReplacementsSeesOneWholeIdentity) {
  CertificateFingerprintCache cache(std::chrono::nanoseconds(0));
  const std::string pems[] = {CertificatePem(first.certificate.get()), CertificatePem(second.certificate.get())};
  const std::string fingerprints[] = {CertificateFingerprintOf(first.certificate.get()),
                                      CertificateFingerprintOf(second.certificate.get())};
  WriteWholeFile(Path(), pems[0]);
  std::atomic<bool> replacing{true};
  std::thread server([&] {
    for (int i = 1; i <= 200; ++i) {
      WriteWholeFile(Path() + ".new", pems[i % 2]);
      fs::rename(Path() + ".new", Path());
    }
    replacing = false;
  });
  std::string wrong;
  for (std::size_t calls = 0; wrong.empty() && (replacing || calls == 0); ++calls) {
    const std::string shown = cache.Fingerprint(Path());
    if (shown != fingerprints[0] && shown != fingerprints[1]) wrong = shown;
  }
  server.join();
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(cache.Fingerprint(Path()), fingerprints[0]);
}

}  // namespace
}  // namespace tavrin
