#include "certificates/pinned_certificate_cache.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <utility>

#include "certificates/certificate_files.h"
#include "platform/wide_text.h"

namespace tavrin {

void VerifyStoreDeleter::operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }

namespace {

// Other owners of the same objects: a connection may hold them after their entry went.
PinnedTrust Share(const CertificatePtr& certificate, const VerifyStorePtr& store) {
  if (!certificate || !store || X509_up_ref(certificate.get()) != 1) return {};
  PinnedTrust trust;
  trust.certificate.reset(certificate.get());
  if (X509_STORE_up_ref(store.get()) != 1) return {};
  trust.store.reset(store.get());
  return trust;
}

VerifyStorePtr TrustingOnly(X509* certificate) {
  VerifyStorePtr store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), certificate) != 1) return nullptr;
  return store;
}

}  // namespace

PinnedCertificateCache::PinnedCertificateCache(std::size_t capacity, std::chrono::nanoseconds settle)
    : capacity_(std::max<std::size_t>(1, capacity)), settle_(settle) {}

bool PinnedCertificateCache::Settled(bool identified, const FileIdentity& identity) const {
  return identified && identity.queriedAt - std::max(identity.modifiedAt, identity.changedAt) >= settle_.count();
}

PinnedTrust PinnedCertificateCache::LoadTrust(const std::string& utf8Path) {
  // Asked before the read: a change after the question moves the identity, so bytes read later than
  // it are never kept under an identity they do not have.
  WideString path;
  FileIdentity identity;
  const bool identified = FromUtf8(utf8Path, path) && QueryFileIdentity(path, identity);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(utf8Path);
    if (found != entries_.end() && identified && found->second.identitySettled &&
        found->second.identity.SameVersion(identity)) {
      found->second.lastUse = ++uses_;
      return Share(found->second.certificate, found->second.store);
    }
  }
  std::string bytes;
  const bool read = ReadCertificateFileBytes(utf8Path, bytes);
  ++fileReads_;
  const bool settled = Settled(identified, identity);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(utf8Path);
    if (found != entries_.end()) {
      if (read && found->second.bytes == bytes) {
        found->second.identity = identity;
        found->second.identitySettled = settled;
        found->second.lastUse = ++uses_;
        return Share(found->second.certificate, found->second.store);
      }
      entries_.erase(found);
    }
  }
  if (!read) return {};
  // Parsed outside the lock: it is the costly step, and other phones' connections need not wait.
  Entry entry;
  entry.certificate = ParseCertificateFileBytes(bytes, utf8Path);
  if (!entry.certificate) return {};
  entry.store = TrustingOnly(entry.certificate.get());
  PinnedTrust handed = Share(entry.certificate, entry.store);
  if (!handed.certificate) return {};
  entry.bytes = std::move(bytes);
  entry.identity = identity;
  entry.identitySettled = settled;
  Keep(utf8Path, std::move(entry));
  return handed;
}

CertificatePtr PinnedCertificateCache::Load(const std::string& utf8Path) {
  return std::move(LoadTrust(utf8Path).certificate);
}

void PinnedCertificateCache::Keep(const std::string& utf8Path, Entry entry) {
  const std::lock_guard<std::mutex> lock(mutex_);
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
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

PinnedCertificateCache& PinnedCertificates() {
  static PinnedCertificateCache cache;
  return cache;
}

}  // namespace tavrin
