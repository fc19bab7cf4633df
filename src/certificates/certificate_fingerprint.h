#pragma once
#include <string>

typedef struct x509_st X509;

namespace tavrin {

inline constexpr const char* kFingerprintErrorText = "Error: Could not load communication certificate!";

// The SHA-1 fingerprint of the PEM certificate at a UTF-8 path, as the tile shows it: 20 bytes in
// lowercase hexadecimal pairs joined by colons (59 characters), or kFingerprintErrorText when the
// certificate cannot be loaded (LoadCertificateFile has logged why).
std::string CertificateFingerprint(const std::string& utf8Path);

// The same fingerprint of a certificate in memory; kFingerprintErrorText for none.
std::string CertificateFingerprintOf(const X509* certificate);

}  // namespace tavrin
