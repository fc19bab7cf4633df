#pragma once
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tavrin::phone {

struct OpenSslFree {
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL_SESSION* p) const { SSL_SESSION_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;
using CertificatePtr = OpenSslPtr<X509>;
using KeyPtr = OpenSslPtr<EVP_PKEY>;

// The first certificate of a PEM text, or null.
CertificatePtr ParseCertificate(const std::string& pem);
// The PEM text of a certificate.
std::string CertificatePem(X509* certificate);
// A self-signed certificate of key, named commonName as subject and issuer, valid from
// secondsBefore ago to secondsAfter from now; null when signing fails.
CertificatePtr SelfSignedCertificate(EVP_PKEY* key, const std::string& commonName, long secondsBefore,
                                     long secondsAfter);

}  // namespace tavrin::phone
