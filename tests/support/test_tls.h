#pragma once
#include "phone-client/openssl_objects.h"
#include "phone-client/throwaway_identity.h"

namespace tavrin::testing {

template <typename T>
using SslPtr = phone::OpenSslPtr<T>;
// A throw-away P-256 key (or one of the caller's) and self-signed certificate for TLS tests.
using TestIdentity = phone::ThrowawayIdentity;
using phone::CertificatePem;

}  // namespace tavrin::testing
