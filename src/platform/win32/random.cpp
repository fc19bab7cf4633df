#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace tavrin {

bool RandomBytes(void* buffer, std::size_t n) noexcept {
  // The "RNG" provider, opened for the call as the cryptographer's own steps do.
  BCRYPT_ALG_HANDLE generator = nullptr;
  if (BCryptOpenAlgorithmProvider(&generator, BCRYPT_RNG_ALGORITHM, nullptr, 0) < 0) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < n) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - done, 1u << 30));
    ok = BCryptGenRandom(generator, bytes + done, chunk, 0) >= 0;
    done += chunk;
  }
  BCryptCloseAlgorithmProvider(generator, 0);
  return ok;
}

}  // namespace tavrin
