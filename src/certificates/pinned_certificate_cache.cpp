#include "certificates/pinned_certificate_cache.h"

#include <openssl/x509.h>

#include <algorithm>
#include <utility>

#include "certificates/certificate_files.h"

namespace tavrin {

namespace {

// Another owner of the same certificate object: a connection may hold it after its entry went.
CertificatePtr Share(X509* certificate) {
  if (certificate == nullptr || X509_up_ref(certificate) != 1) return nullptr;
  return CertificatePtr(certificate);
}

}  // namespace

PinnedCertificateCache::PinnedCertificateCache(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

CertificatePtr PinnedCertificateCache::Load(const std::string& utf8Path) {
  std::string bytes;
  const bool read = ReadCertificateFileBytes(utf8Path, bytes);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(utf8Path);
    if (found != entries_.end()) {
      if (read && found->second.bytes == bytes) {
        found->second.lastUse = ++uses_;
        return Share(found->second.certificate.get());
      }
      entries_.erase(found);
    }
  }
  if (!read) return nullptr;
  // Parsed outside the lock: it is the costly step, and other phones' connections need not wait.
  CertificatePtr parsed = ParseCertificateFileBytes(bytes, utf8Path);
  if (!parsed) return nullptr;
  CertificatePtr handed = Share(parsed.get());
  if (handed) Keep(utf8Path, std::move(bytes), std::move(parsed));
  return handed;
}

void PinnedCertificateCache::Keep(const std::string& utf8Path, std::string bytes, CertificatePtr certificate) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.count(utf8Path) == 0 && entries_.size() >= capacity_) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    entries_.erase(oldest);
  }
  Entry& entry = entries_[utf8Path];
  entry.bytes = std::move(bytes);
  entry.certificate = std::move(certificate);
  entry.lastUse = ++uses_;
}

std::size_t PinnedCertificateCache::Size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

PinnedCertificateCache& PinnedCertificates() {
  static PinnedCertificateCache cache;
  return cache;
}

}  // namespace tavrin
