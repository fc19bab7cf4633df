#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "platform/files.h"

namespace tavrin {

// The fingerprint of one certificate file (the PC's identity), so the tile does not read and parse
// the file each time it shows it. Each call asks the file system which file the path names and when
// it last changed (QueryFileIdentity), and reuses the fingerprint only while that is as it was: a
// certificate remade (written to a draft and renamed over the path) is another file and is read
// anew. A file that had changed less than `settle` before it was looked at is read again at the next
// call too, because a second change within the same tick of the file system's clock would leave
// size and times as they were. The error text is never kept. Safe to use from several threads.
class CertificateFingerprintCache {
 public:
  // Far above any file system's time step (FAT's last-write time counts in 2 s steps).
  static constexpr std::chrono::nanoseconds kDefaultSettle = kFileVersionSettle;

  explicit CertificateFingerprintCache(std::chrono::nanoseconds settle = kDefaultSettle) : settle_(settle) {}

  // As CertificateFingerprint (the same texts and log lines) for the file as it is now.
  std::string Fingerprint(const std::string& utf8Path) TAVRIN_EXCLUDES(mutex_);

  // How many calls read the file, so tests and benchmarks can tell a reuse from a read.
  std::uint64_t FileReads() const noexcept { return fileReads_.load(); }

 private:
  const std::chrono::nanoseconds settle_;
  std::atomic<std::uint64_t> fileReads_{0};
  Mutex mutex_;
  bool kept_ TAVRIN_GUARDED_BY(mutex_) = false;
  std::string path_ TAVRIN_GUARDED_BY(mutex_);
  FileIdentity identity_ TAVRIN_GUARDED_BY(mutex_);
  std::string fingerprint_ TAVRIN_GUARDED_BY(mutex_);
};

}  // namespace tavrin
