#pragma once
#include <openssl/evp.h>

#include "openssl_objects.h"

namespace tavrin::phone {

// A key and self-signed certificate that live only as long as this object: the phones of the
// measuring tools and the tests, which need no folder and no uuid.
struct ThrowawayIdentity {
  // A P-256 key named "test".
  ThrowawayIdentity();
  // The key is taken over; commonName names subject and issuer.
  ThrowawayIdentity(EVP_PKEY* made, const char* commonName);

  KeyPtr key;
  CertificatePtr certificate;
};

// A TLS client context that presents identity, as a phone app keeps one for all its connections.
OpenSslPtr<SSL_CTX> ClientContext(const ThrowawayIdentity& identity);

}  // namespace tavrin::phone
