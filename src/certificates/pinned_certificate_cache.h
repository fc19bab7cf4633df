#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "certificates/certificate.h"

namespace tavrin {

// The parsed pinned certificates of the phones that connect, so a connection does not decode its
// phone's certificate again. Every load still reads the file: the parsed certificate is reused only
// while the file holds exactly the bytes it was parsed from, so a certificate replaced on disk (a
// new pairing) is parsed anew and one removed (an unpairing) is never trusted from memory; its
// entry goes at that load. Holds at most `capacity` files, dropping the one used longest ago.
// Safe to use from several threads at once.
class PinnedCertificateCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 64;

  explicit PinnedCertificateCache(std::size_t capacity = kDefaultCapacity);

  // As LoadCertificateFile (the same failures and log lines): the certificate the file at a UTF-8
  // path holds now, or null.
  CertificatePtr Load(const std::string& utf8Path);

  std::size_t Size() const;

 private:
  struct Entry {
    std::string bytes;
    CertificatePtr certificate;
    std::uint64_t lastUse = 0;
  };
  void Keep(const std::string& utf8Path, std::string bytes, CertificatePtr certificate);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t uses_ = 0;
};

// The one cache of the process, used for the pinned certificate of each TLS start.
PinnedCertificateCache& PinnedCertificates();

}  // namespace tavrin
