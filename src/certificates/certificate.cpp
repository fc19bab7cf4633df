#include "certificates/certificate.h"

#include <openssl/x509.h>

namespace tavrin {

void CertificateDeleter::operator()(X509* certificate) const noexcept { X509_free(certificate); }

}  // namespace tavrin
