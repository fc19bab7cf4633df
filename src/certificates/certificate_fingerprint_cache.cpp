#include "certificates/certificate_fingerprint_cache.h"

#include "certificates/certificate_fingerprint.h"
#include "platform/wide_text.h"

namespace tavrin {

std::string CertificateFingerprintCache::Fingerprint(const std::string& utf8Path) {
  // Asked before the read: a change after the question moves the identity, so a fingerprint of bytes
  // read later is never kept under an identity they do not have (the next call reads again).
  WideString path;
  FileIdentity identity;
  const bool identified = FromUtf8(utf8Path, path) && QueryFileIdentity(path, identity);
  {
    const MutexLock lock(mutex_);
    if (identified && kept_ && path_ == utf8Path && identity_.SameVersion(identity)) return fingerprint_;
  }
  // Read and parsed outside the lock: a server thread remaking the identity need not wait for it.
  std::string fingerprint = CertificateFingerprint(utf8Path);
  ++fileReads_;
  const bool settled = identified && identity.SettledFor(settle_);
  const MutexLock lock(mutex_);
  kept_ = settled && fingerprint != kFingerprintErrorText;
  if (kept_) {
    path_ = utf8Path;
    identity_ = identity;
    fingerprint_ = fingerprint;
  }
  return fingerprint;
}

}  // namespace tavrin
