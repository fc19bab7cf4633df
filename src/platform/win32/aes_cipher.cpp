#include "platform/aes_cipher.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

namespace tavrin {

// The opaque handles are CNG's own: each seam call passes them straight to bcrypt.dll.
namespace {

BCRYPT_ALG_HANDLE Native(CipherAlgorithm algorithm) { return reinterpret_cast<BCRYPT_ALG_HANDLE>(algorithm); }
BCRYPT_KEY_HANDLE Native(CipherKey key) { return reinterpret_cast<BCRYPT_KEY_HANDLE>(key); }

bool Succeeded(NTSTATUS status) { return status >= 0; }

// Windows' CNG leaves the last ciphertext block in the IV buffer after each call; Wine's bcrypt
// leaves the buffer as it was (and chains on inside the key instead). Setting it here gives the
// same bytes on Windows and makes every call continue the stream from the caller's IV everywhere.
void ContinueChain(unsigned char* iv, const unsigned char* lastCipherBlock) {
  std::memmove(iv, lastCipherBlock, kAesBlockBytes);
}

bool ValidCall(CipherKey key, const unsigned char* input, std::uint32_t inputSize, const unsigned char* iv,
               std::uint32_t ivSize) {
  return key != nullptr && iv != nullptr && ivSize == kAesBlockBytes && (input != nullptr || inputSize == 0);
}

}  // namespace

bool OpenAesAlgorithm(CipherAlgorithm& algorithm) noexcept {
  algorithm = nullptr;
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_AES_ALGORITHM, nullptr, 0))) return false;
  algorithm = reinterpret_cast<CipherAlgorithm>(opened);
  return true;
}

bool GetCipherProperty(CipherAlgorithm algorithm, CipherProperty property, std::uint32_t& value) noexcept {
  if (algorithm == nullptr) return false;
  const wchar_t* name = property == CipherProperty::ObjectLength ? BCRYPT_OBJECT_LENGTH : BCRYPT_BLOCK_LENGTH;
  DWORD read = 0;
  ULONG got = 0;
  if (!Succeeded(BCryptGetProperty(Native(algorithm), name, reinterpret_cast<PUCHAR>(&read), sizeof read, &got, 0)) ||
      got != sizeof read) {
    return false;
  }
  value = read;
  return true;
}

bool SetCbcChainingMode(CipherAlgorithm algorithm) noexcept {
  if (algorithm == nullptr) return false;
  // The value's size counts its terminating zero: 32 bytes.
  static const wchar_t kCbc[] = BCRYPT_CHAIN_MODE_CBC;
  return Succeeded(BCryptSetProperty(Native(algorithm), BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kCbc)), sizeof kCbc, 0));
}

bool GenerateSymmetricKey(CipherAlgorithm algorithm, unsigned char* keyObject, std::uint32_t keyObjectSize,
                          const unsigned char* secret, std::uint32_t secretSize, CipherKey& key) noexcept {
  key = nullptr;
  // CNG would also take AES-128 and AES-192 secrets; the seam makes AES-256 keys only.
  if (algorithm == nullptr || keyObject == nullptr || secret == nullptr || secretSize != kAesKeyBytes) return false;
  BCRYPT_KEY_HANDLE made = nullptr;
  if (!Succeeded(BCryptGenerateSymmetricKey(Native(algorithm), &made, keyObject, keyObjectSize,
                                            const_cast<PUCHAR>(secret), secretSize, 0))) {
    return false;
  }
  key = reinterpret_cast<CipherKey>(made);
  return true;
}

bool SymmetricEncrypt(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize,
                      std::uint32_t& produced, bool blockPadding) noexcept {
  if (!ValidCall(key, input, inputSize, iv, ivSize)) return false;
  ULONG result = 0;
  if (!Succeeded(BCryptEncrypt(Native(key), const_cast<PUCHAR>(input), inputSize, nullptr, iv, ivSize, output,
                               output == nullptr ? 0 : outputSize, &result,
                               blockPadding ? BCRYPT_BLOCK_PADDING : 0))) {
    return false;
  }
  produced = result;
  if (output != nullptr && result >= kAesBlockBytes) ContinueChain(iv, output + result - kAesBlockBytes);
  return true;
}

bool SymmetricDecrypt(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize,
                      std::uint32_t& produced, bool blockPadding) noexcept {
  if (!ValidCall(key, input, inputSize, iv, ivSize)) return false;
  // The chaining value for the next call is the last ciphertext block; taken before an in-place
  // decryption overwrites the input.
  unsigned char lastInput[kAesBlockBytes] = {};
  const bool chains = output != nullptr && inputSize >= kAesBlockBytes;
  if (chains) std::memcpy(lastInput, input + inputSize - kAesBlockBytes, kAesBlockBytes);
  ULONG result = 0;
  if (!Succeeded(BCryptDecrypt(Native(key), const_cast<PUCHAR>(input), inputSize, nullptr, iv, ivSize, output,
                               output == nullptr ? 0 : outputSize, &result,
                               blockPadding ? BCRYPT_BLOCK_PADDING : 0))) {
    return false;
  }
  produced = result;
  if (chains) ContinueChain(iv, lastInput);
  return true;
}

void DestroySymmetricKey(CipherKey key) noexcept {
  if (key != nullptr) BCryptDestroyKey(Native(key));
}

void CloseCipherAlgorithm(CipherAlgorithm algorithm) noexcept {
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(Native(algorithm), 0);
}

}  // namespace tavrin
