#include "certificates/certificate_fingerprint.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>

#include "certificates/certificate_files.h"

namespace tavrin {

std::string CertificateFingerprint(const std::string& utf8Path) {
  const CertificatePtr certificate = LoadCertificateFile(utf8Path);
  return CertificateFingerprintOf(certificate.get());
}

std::string CertificateFingerprintOf(const X509* certificate) {
  if (certificate == nullptr) return kFingerprintErrorText;
  unsigned char digest[64] = {};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha1(), digest, &length) != 1) return kFingerprintErrorText;
  std::string text;
  text.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    char pair[4] = {};
    std::snprintf(pair, sizeof pair, i + 1 < length ? "%02x:" : "%02x", digest[i]);
    text += pair;
  }
  return text;
}

}  // namespace tavrin
