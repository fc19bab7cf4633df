#include "platform/aes_cipher.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "platform/secure_wipe.h"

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

// Whole blocks without padding, the chaining value carried on as SymmetricEncrypt does.
bool DecryptBlocks(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                   std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize,
                   std::uint32_t& produced) noexcept {
  // The chaining value for the next call is the last ciphertext block; taken before an in-place
  // decryption overwrites the input.
  unsigned char lastInput[kAesBlockBytes] = {};
  const bool chains = output != nullptr && inputSize >= kAesBlockBytes;
  if (chains) std::memcpy(lastInput, input + inputSize - kAesBlockBytes, kAesBlockBytes);
  ULONG result = 0;
  if (!Succeeded(BCryptDecrypt(Native(key), const_cast<PUCHAR>(input), inputSize, nullptr, iv, ivSize, output,
                               output == nullptr ? 0 : outputSize, &result, 0))) {
    return false;
  }
  produced = result;
  if (chains) ContinueChain(iv, lastInput);
  return true;
}

// The number of PKCS#7 padding bytes that end block, or 0 when they are not all the same valid count.
std::uint32_t PaddingLength(const unsigned char (&block)[kAesBlockBytes]) noexcept {
  const unsigned char count = block[kAesBlockBytes - 1];
  if (count == 0 || count > kAesBlockBytes) return 0;
  unsigned char differs = 0;
  for (std::uint32_t i = kAesBlockBytes - count; i < kAesBlockBytes; ++i) differs |= block[i] ^ count;
  return differs == 0 ? count : 0;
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
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize, std::uint32_t& produced,
                      bool blockPadding) noexcept {
  if (!ValidCall(key, input, inputSize, iv, ivSize)) return false;
  ULONG result = 0;
  if (!Succeeded(BCryptEncrypt(Native(key), const_cast<PUCHAR>(input), inputSize, nullptr, iv, ivSize, output,
                               output == nullptr ? 0 : outputSize, &result, blockPadding ? BCRYPT_BLOCK_PADDING : 0))) {
    return false;
  }
  produced = result;
  if (output != nullptr && result >= kAesBlockBytes) ContinueChain(iv, output + result - kAesBlockBytes);
  return true;
}

bool SymmetricDecrypt(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize, std::uint32_t& produced,
                      bool blockPadding) noexcept {
  if (!ValidCall(key, input, inputSize, iv, ivSize)) return false;
  if (!blockPadding) return DecryptBlocks(key, input, inputSize, iv, ivSize, output, outputSize, produced);

  // The padding is checked here rather than by BCRYPT_BLOCK_PADDING: Wine's bcrypt looks at the last
  // byte only (a zero count too), so a wrong key would pass as noise about once in 15 tries, not 256.
  if (inputSize == 0 || inputSize % kAesBlockBytes != 0) return false;
  if (output == nullptr) {
    produced = inputSize;  // how much is padding shows only once decrypted
    return true;
  }
  const std::uint32_t leading = inputSize - kAesBlockBytes;
  std::uint32_t written = 0;
  if (leading > 0 && !DecryptBlocks(key, input, leading, iv, ivSize, output, outputSize, written)) return false;
  unsigned char last[kAesBlockBytes] = {};
  std::uint32_t lastWritten = 0;
  bool ok = DecryptBlocks(key, input + leading, kAesBlockBytes, iv, ivSize, last, sizeof last, lastWritten) &&
            lastWritten == kAesBlockBytes;
  const std::uint32_t padding = ok ? PaddingLength(last) : 0;
  const std::uint32_t kept = kAesBlockBytes - padding;
  ok = ok && padding != 0 && outputSize - written >= kept;
  if (ok) {
    std::memcpy(output + written, last, kept);
    produced = written + kept;
  }
  SecureWipe(last, sizeof last);
  return ok;
}

void DestroySymmetricKey(CipherKey key) noexcept {
  if (key != nullptr) BCryptDestroyKey(Native(key));
}

void CloseCipherAlgorithm(CipherAlgorithm algorithm) noexcept {
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(Native(algorithm), 0);
}

}  // namespace tavrin
