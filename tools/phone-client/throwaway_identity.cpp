#include "throwaway_identity.h"

namespace tavrin::phone {

ThrowawayIdentity::ThrowawayIdentity() : ThrowawayIdentity(EVP_EC_gen("P-256"), "test") {}

ThrowawayIdentity::ThrowawayIdentity(EVP_PKEY* made, const char* commonName)
    : key(made), certificate(SelfSignedCertificate(made, commonName, 3600, 24 * 3600)) {}

OpenSslPtr<SSL_CTX> ClientContext(const ThrowawayIdentity& identity) {
  OpenSslPtr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_use_certificate(context.get(), identity.certificate.get());
  SSL_CTX_use_PrivateKey(context.get(), identity.key.get());
  return context;
}

}  // namespace tavrin::phone
