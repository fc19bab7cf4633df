#pragma once
#include "platform/wide_text.h"

namespace tavrin {

// The module's own TLS identity, three files directly in the data folder:
//   certificate.pem     the self-signed certificate (PEM X.509, version 1, serial 1,
//                       C=RO, O=Orlenby Apps, CN="TVR ", RSA 2048, sha1WithRSAEncryption,
//                       valid from 365 days before generation to 3650 days after)
//   privKey.pem         the RSA key as PEM PKCS#8 EncryptedPrivateKeyInfo under DES-EDE3-CBC,
//                       encrypted with the key password
//   privKeyPass.crypt   the key password's 36 bytes, protected for this machine

WideString CertificateFilePath();
WideString PrivateKeyFilePath();
WideString KeyPasswordFilePath();

// Whether all three files are there and not empty; existing files are never checked further.
bool TlsIdentityPresent();

// Generates the identity when TlsIdentityPresent says no. True when it wrote (or tried to write)
// identity files. The module makes it through a TlsIdentityPreparation instead, off LogonUI's
// thread; tools and tests that need it at once call this.
bool EnsureTlsIdentity();

// Makes a new key, certificate and key password and writes all three files: an existing
// certificate is removed first, then the private-key file is opened, the password file written,
// the key written, and last the certificate is drafted beside its place, flushed and renamed into
// it. So at every instant the certificate is missing or belongs to the whole identity. True only if
// every step succeeded; each failure is logged on the "main" channel.
bool GenerateTlsIdentity();

}  // namespace tavrin
