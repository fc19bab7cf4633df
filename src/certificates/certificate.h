#pragma once
#include <memory>

typedef struct x509_st X509;

namespace tavrin {

// An owned OpenSSL certificate object, freed when the pointer goes.
struct CertificateDeleter {
  void operator()(X509* certificate) const noexcept;
};
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

}  // namespace tavrin
