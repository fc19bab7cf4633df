#include "platform/openssl_library.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace tavrin {

bool InitializeOpenSsl() noexcept {
  // OpenSSL keeps the options of its first initialisation, so this runs before any other call into
  // it; the static's initialisation is itself thread-safe.
  static const bool initialized =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1 &&
      OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
  return initialized;
}

void EndOpenSslOnThisThread() noexcept { OPENSSL_thread_stop(); }

}  // namespace tavrin
