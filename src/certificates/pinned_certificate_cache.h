#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/mutex.h"
#include "certificates/certificate.h"
#include "platform/files.h"

namespace tavrin {

// The parsed pinned certificates of the phones that connect, so a connection does not read and
// decode its phone's certificate again. Each load asks the file system which file the path names and
// when it last changed (QueryFileIdentity); the parsed certificate is reused only while that is as
// it was, and otherwise the file is read: parsed anew when its bytes changed, so a certificate
// replaced on disk (a new pairing) is parsed anew and one removed (an unpairing) is never trusted
// from memory; its entry goes at that load. A file that had changed less than `settle` before it was
// looked at is read again at the next load too, because a second change within the same tick of the
// file system's clock would leave size and times as they were. Holds at most `capacity` files,
// dropping the one used longest ago. Safe to use from several threads at once.
class PinnedCertificateCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 64;
  // Far above any file system's time step (FAT's last-write time counts in 2 s steps).
  static constexpr std::chrono::nanoseconds kDefaultSettle = kFileVersionSettle;

  explicit PinnedCertificateCache(std::size_t capacity = kDefaultCapacity,
                                  std::chrono::nanoseconds settle = kDefaultSettle);

  // As LoadCertificateFile (the same failures and log lines): the certificate the file at a UTF-8
  // path holds now, or null.
  CertificatePtr Load(const std::string& utf8Path) TAVRIN_EXCLUDES(mutex_);

  std::size_t Size() const TAVRIN_EXCLUDES(mutex_);
  // How many loads read a file, so tests and benchmarks can tell a reuse from a read.
  std::uint64_t FileReads() const noexcept { return fileReads_.load(); }

 private:
  struct Entry {
    std::string bytes;
    CertificatePtr certificate;
    FileIdentity identity;
    bool identitySettled = false;  // only a settled identity stands for the bytes
    std::uint64_t lastUse = 0;
  };
  bool Settled(bool identified, const FileIdentity& identity) const;
  void Keep(const std::string& utf8Path, Entry entry) TAVRIN_EXCLUDES(mutex_);

  const std::size_t capacity_;
  const std::chrono::nanoseconds settle_;
  std::atomic<std::uint64_t> fileReads_{0};
  mutable Mutex mutex_;
  std::map<std::string, Entry> entries_ TAVRIN_GUARDED_BY(mutex_);
  std::uint64_t uses_ TAVRIN_GUARDED_BY(mutex_) = 0;
};

}  // namespace tavrin
