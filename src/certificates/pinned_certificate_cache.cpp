#include "certificates/pinned_certificate_cache.h"

#include <openssl/x509.h>

#include <algorithm>
#include <utility>

#include "certificates/certificate_files.h"
#include "platform/wide_text.h"

namespace tavrin {

namespace {

// Another owner of the same certificate object: a connection may hold it after its entry went.
CertificatePtr Share(const CertificatePtr& certificate) {
  if (!certificate || X509_up_ref(certificate.get()) != 1) return nullptr;
  return CertificatePtr(certificate.get());
}

}  // namespace

PinnedCertificateCache::PinnedCertificateCache(std::size_t capacity, std::chrono::nanoseconds settle)
    : capacity_(std::max<std::size_t>(1, capacity)), settle_(settle) {}

bool PinnedCertificateCache::Settled(bool identified, const FileIdentity& identity) const {
  return identified && identity.SettledFor(settle_);
}

CertificatePtr PinnedCertificateCache::Load(const std::string& utf8Path) {
  // Asked before the read: a change after the question moves the identity, so bytes read later than
  // it are never kept under an identity they do not have.
  WideString path;
  FileIdentity identity;
  const bool identified = FromUtf8(utf8Path, path) && QueryFileIdentity(path, identity);
  {
    const MutexLock lock(mutex_);
    const auto found = entries_.find(utf8Path);
    if (found != entries_.end() && identified && found->second.identitySettled &&
        found->second.identity.SameVersion(identity)) {
      found->second.lastUse = ++uses_;
      return Share(found->second.certificate);
    }
  }
  std::string bytes;
  const bool read = ReadCertificateFileBytes(utf8Path, bytes);
  ++fileReads_;
  const bool settled = Settled(identified, identity);
  {
    const MutexLock lock(mutex_);
    const auto found = entries_.find(utf8Path);
    if (found != entries_.end()) {
      if (read && found->second.bytes == bytes) {
        found->second.identity = identity;
        found->second.identitySettled = settled;
        found->second.lastUse = ++uses_;
        return Share(found->second.certificate);
      }
      entries_.erase(found);
    }
  }
  if (!read) return nullptr;
  // Parsed outside the lock: it is the costly step, and other phones' connections need not wait.
  Entry entry;
  entry.certificate = ParseCertificateFileBytes(bytes, utf8Path);
  if (!entry.certificate) return nullptr;
  CertificatePtr handed = Share(entry.certificate);
  if (!handed) return nullptr;
  entry.bytes = std::move(bytes);
  entry.identity = identity;
  entry.identitySettled = settled;
  Keep(utf8Path, std::move(entry));
  return handed;
}

void PinnedCertificateCache::Keep(const std::string& utf8Path, Entry entry) {
  const MutexLock lock(mutex_);
  if (entries_.count(utf8Path) == 0 && entries_.size() >= capacity_) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    entries_.erase(oldest);
  }
  entry.lastUse = ++uses_;
  entries_[utf8Path] = std::move(entry);
}

std::size_t PinnedCertificateCache::Size() const {
  const MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace tavrin
