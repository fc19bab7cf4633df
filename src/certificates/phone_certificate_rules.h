#pragma once
#include <string>

#include "certificates/certificate.h"

namespace tavrin {

// What a phone's certificate may be. Its key is the one thing the PC relies on: the phone proves it
// holds the key in every handshake, and the certificate is trusted by its exact bytes, so its
// signature, dates, version and extensions are not looked at.

// Why the key of a phone's certificate is refused, as a log line's words; empty when it is accepted.
// Accepted: RSA (rsaEncryption) of at least 2048 bits, and EC on a named curve (its parameters not
// written out) of at least 256 bits: today's minimums for keys that sign a TLS 1.2 handshake (OpenSSL's
// security level 2 takes P-224 too). Every other key is refused: DSA; RSA-PSS and Ed25519 or Ed448
// keys, for which the server offers no signature algorithm, so they could never raise TLS; and any
// other type.
std::string PhoneKeyRefusal(const X509* certificate);

// The certificate of a phone's PEM text when it holds exactly one: optional white space, one
// "CERTIFICATE" block without headers whose bytes are one DER certificate and nothing more, optional
// white space. Null for anything else (a second certificate, a key block, other text before or after).
CertificatePtr ParseOnePemCertificate(const std::string& text);

}  // namespace tavrin
