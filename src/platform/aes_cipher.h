#pragma once
#include <cstdint>

namespace tavrin {

// AES in CBC mode, one call per step as the CNG primitives take them (BCryptOpenAlgorithmProvider,
// BCryptGetProperty, BCryptSetProperty, BCryptGenerateSymmetricKey, BCryptEncrypt / BCryptDecrypt,
// BCryptDestroyKey, BCryptCloseAlgorithmProvider), so the Windows side passes each straight through.
// Handles are opaque; a null handle is "none".
struct CipherAlgorithmObject;
struct CipherKeyObject;
using CipherAlgorithm = CipherAlgorithmObject*;
using CipherKey = CipherKeyObject*;

enum class CipherProperty {
  ObjectLength,  // bytes the caller provides as the key object
  BlockLength,   // 16 for AES
};

inline constexpr std::uint32_t kAesKeyBytes = 32;
inline constexpr std::uint32_t kAesBlockBytes = 16;

// The "AES" provider, default implementation.
bool OpenAesAlgorithm(CipherAlgorithm& algorithm) noexcept;
bool GetCipherProperty(CipherAlgorithm algorithm, CipherProperty property, std::uint32_t& value) noexcept;
// "ChainingMode" = "ChainingModeCBC".
bool SetCbcChainingMode(CipherAlgorithm algorithm) noexcept;

// An AES-256 key from 32 secret bytes, kept in the caller's key object of ObjectLength bytes; the
// object must outlive the key. Other secret sizes are refused.
bool GenerateSymmetricKey(CipherAlgorithm algorithm, unsigned char* keyObject, std::uint32_t keyObjectSize,
                          const unsigned char* secret, std::uint32_t secretSize, CipherKey& key) noexcept;

// One encryption or decryption of input with iv as the chaining value, which is updated in place so
// the next call continues the same CBC stream. Without padding the input must be whole blocks; with
// blockPadding (BCRYPT_BLOCK_PADDING) PKCS#7 padding is added on encryption and checked and removed
// on decryption. A null output only sets produced to the room the call needs. produced receives the
// bytes written; outputSize too small fails.
bool SymmetricEncrypt(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize, std::uint32_t& produced,
                      bool blockPadding) noexcept;
bool SymmetricDecrypt(CipherKey key, const unsigned char* input, std::uint32_t inputSize, unsigned char* iv,
                      std::uint32_t ivSize, unsigned char* output, std::uint32_t outputSize, std::uint32_t& produced,
                      bool blockPadding) noexcept;

void DestroySymmetricKey(CipherKey key) noexcept;
void CloseCipherAlgorithm(CipherAlgorithm algorithm) noexcept;

}  // namespace tavrin
