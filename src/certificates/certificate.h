#pragma once
#include <openssl/types.h>

#include <memory>

namespace tavrin {

// An owned OpenSSL certificate object, freed when the pointer goes.
struct CertificateDeleter {
  void operator()(X509* certificate) const noexcept;
};
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

}  // namespace tavrin
