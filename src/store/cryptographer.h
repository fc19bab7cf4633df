#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/secret_bytes.h"
#include "platform/aes_cipher.h"

namespace tavrin {

// One AES-256-CBC encryption or decryption with PKCS#7 padding, through the platform's CNG-shaped
// cipher. The input is handed over in 16-byte chunks with the IV carried from chunk to chunk, and
// only the last chunk padded; the result is exactly one standard AES-256-CBC/PKCS#7 operation over
// the whole buffer, so any standard implementation reads it. One object serves one Process call.
class CCryptographer {
 public:
  static constexpr std::size_t kKeyBytes = kAesKeyBytes;
  static constexpr std::size_t kBlockBytes = kAesBlockBytes;

  // Room an encryption of length bytes needs: length rounded down to whole blocks, plus one block.
  static constexpr std::size_t CipherCapacity(std::size_t length) {
    return length / kBlockBytes * kBlockBytes + kBlockBytes;
  }

  CCryptographer() = default;
  CCryptographer(const CCryptographer&) = delete;
  CCryptographer& operator=(const CCryptographer&) = delete;
  virtual ~CCryptographer();

  // Encrypting: reads length bytes at plain and writes the ciphertext at cipher, which has room for
  // CipherCapacity(length); iv is not used, and InitialIv then holds the fresh random IV to store.
  // Decrypting: reads length bytes of ciphertext at cipher and writes the plaintext at plain, which
  // has room for length bytes; iv points to the 16 bytes stored with the ciphertext.
  // key points to 32 bytes. On success length becomes the bytes written. False on any failure, also
  // for a second call on the same object; bytes already written stay, length is unchanged.
  // A decryption succeeds whenever the padding of the last block is valid, which a wrong key
  // achieves about once in 256 tries: callers that match keys to records must check the result.
  bool Process(bool encrypt, unsigned char* plain, unsigned char* cipher, std::size_t& length, const unsigned char* key,
               const unsigned char* iv);

  const std::array<unsigned char, kBlockBytes>& InitialIv() const noexcept { return initialIv_; }

 private:
  std::uint64_t total_ = 0;
  std::uint64_t consumed_ = 0;
  CipherAlgorithm algorithm_ = nullptr;
  CipherKey key_ = nullptr;
  SecretBytes keyObject_;
  std::array<unsigned char, kBlockBytes> iv_{};
  std::array<unsigned char, kBlockBytes> initialIv_{};
  bool used_ = false;
};

}  // namespace tavrin
