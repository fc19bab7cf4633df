#include "platform/secure_wipe.h"

#include <openssl/crypto.h>

namespace tavrin {

void SecureWipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

}  // namespace tavrin
