#include "platform/aes_cipher.h"
#include "platform/posix/standin/own_work.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace tavrin {

// The stand-in keeps the 32 key bytes in the caller's key object, as CNG keeps its key schedule
// there. Each direction's OpenSSL AES-256-CBC context is keyed once, when the key is made; a call
// then only sets its IV and runs one fresh operation from it (the store calls once per block, so
// keying and fetching the cipher per call cost more than the block itself).
struct CipherAlgorithmObject {
  bool cbc = false;
};

struct CipherKeyObject {
  EVP_CIPHER_CTX* encryption = nullptr;
  EVP_CIPHER_CTX* decryption = nullptr;
};

namespace {

// The provider's cipher, fetched once for the process rather than implicitly on every keying.
const EVP_CIPHER* Aes256Cbc() {
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_256_cbc();
}

EVP_CIPHER_CTX* KeyedContext(const unsigned char* secret, bool encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context != nullptr && EVP_CipherInit_ex(context, Aes256Cbc(), nullptr, secret, nullptr, encrypt ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    return nullptr;
  }
  return context;
}

constexpr std::uint32_t kKeyObjectBytes = kAesKeyBytes;

bool ValidCall(CipherKey key, const unsigned char* input, std::uint32_t inputSize, const unsigned char* iv,
               std::uint32_t ivSize) {
  return key != nullptr && key->encryption != nullptr && key->decryption != nullptr && iv != nullptr &&
         ivSize == kAesBlockBytes && (input != nullptr || inputSize == 0);
}

bool Run(CipherKey key, bool encrypt, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
         unsigned char* output, std::uint32_t& produced, bool blockPadding) {
  // The chaining value for the next call is the last ciphertext block; take it before an in-place
  // decryption overwrites the input.
  unsigned char lastInput[kAesBlockBytes] = {};
  if (!encrypt && inputSize >= kAesBlockBytes)
    std::memcpy(lastInput, input + inputSize - kAesBlockBytes, kAesBlockBytes);

  EVP_CIPHER_CTX* context = encrypt ? key->encryption : key->decryption;
  if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv, -1) != 1) return false;
  EVP_CIPHER_CTX_set_padding(context, blockPadding ? 1 : 0);
  int updated = 0;
  int finished = 0;
  if (inputSize > 0 && EVP_CipherUpdate(context, output, &updated, input, static_cast<int>(inputSize)) != 1) {
    return false;
  }
  if (EVP_CipherFinal_ex(context, output + updated, &finished) != 1) return false;
  produced = static_cast<std::uint32_t>(updated + finished);

  if (encrypt && produced >= kAesBlockBytes) {
    std::memcpy(iv, output + produced - kAesBlockBytes, kAesBlockBytes);
  } else if (!encrypt && inputSize >= kAesBlockBytes) {
    std::memcpy(iv, lastInput, kAesBlockBytes);
  }
  return true;
}

}  // namespace

bool OpenAesAlgorithm(CipherAlgorithm& algorithm) noexcept {
  algorithm = new (std::nothrow) CipherAlgorithmObject();
  return algorithm != nullptr;
}

bool GetCipherProperty(CipherAlgorithm algorithm, CipherProperty property, std::uint32_t& value) noexcept {
  if (algorithm == nullptr) return false;
  value = property == CipherProperty::ObjectLength ? kKeyObjectBytes : kAesBlockBytes;
  return true;
}

bool SetCbcChainingMode(CipherAlgorithm algorithm) noexcept {
  if (algorithm == nullptr) return false;
  algorithm->cbc = true;
  return true;
}

bool GenerateSymmetricKey(CipherAlgorithm algorithm, unsigned char* keyObject, std::uint32_t keyObjectSize,
                          const unsigned char* secret, std::uint32_t secretSize, CipherKey& key) noexcept {
  standin::OwnWorkScope ownWork;
  key = nullptr;
  if (algorithm == nullptr || !algorithm->cbc || keyObject == nullptr || keyObjectSize < kKeyObjectBytes ||
      secret == nullptr || secretSize != kAesKeyBytes) {
    return false;
  }
  auto* made = new (std::nothrow) CipherKeyObject();
  if (made == nullptr) return false;
  std::memcpy(keyObject, secret, kAesKeyBytes);
  made->encryption = KeyedContext(keyObject, true);
  made->decryption = KeyedContext(keyObject, false);
  if (made->encryption == nullptr || made->decryption == nullptr) {
    DestroySymmetricKey(made);
    return false;
  }
  key = made;
  return true;
}

bool SymmetricEncrypt(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize, std::uint32_t& produced,
                      bool blockPadding) noexcept {
  standin::OwnWorkScope ownWork;
  if (!ValidCall(key, input, inputSize, iv, ivSize)) return false;
  if (!blockPadding && inputSize % kAesBlockBytes != 0) return false;
  if (inputSize > UINT32_MAX - 2 * kAesBlockBytes) return false;
  const std::uint32_t needed = blockPadding ? (inputSize / kAesBlockBytes + 1) * kAesBlockBytes : inputSize;
  if (output == nullptr) {
    produced = needed;
    return true;
  }
  if (outputSize < needed) return false;
  return Run(key, true, input, inputSize, iv, output, produced, blockPadding);
}

bool SymmetricDecrypt(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize, std::uint32_t& produced,
                      bool blockPadding) noexcept {
  standin::OwnWorkScope ownWork;
  if (!ValidCall(key, input, inputSize, iv, ivSize)) return false;
  if (inputSize % kAesBlockBytes != 0 || (blockPadding && inputSize == 0)) return false;
  if (output == nullptr) {
    produced = inputSize;
    return true;
  }
  // A fresh padded decryption holds back its last block until the final step, so it never writes
  // past inputSize bytes.
  if (outputSize < inputSize) return false;
  return Run(key, false, input, inputSize, iv, output, produced, blockPadding);
}

void DestroySymmetricKey(CipherKey key) noexcept {
  standin::OwnWorkScope ownWork;
  if (key == nullptr) return;
  EVP_CIPHER_CTX_free(key->encryption);
  EVP_CIPHER_CTX_free(key->decryption);
  delete key;
}

void CloseCipherAlgorithm(CipherAlgorithm algorithm) noexcept { delete algorithm; }

}  // namespace tavrin
