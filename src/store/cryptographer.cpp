#include "store/cryptographer.h"

#include <algorithm>
#include <cstring>

#include "platform/random.h"

namespace tavrin {

CCryptographer::~CCryptographer() {
  DestroySymmetricKey(key_);
  CloseCipherAlgorithm(algorithm_);
  SecureWipe(iv_.data(), iv_.size());
}

bool CCryptographer::Process(bool encrypt, unsigned char* plain, unsigned char* cipher, std::size_t& length,
                             const unsigned char* key, const unsigned char* iv) {
  // A second call would replace the handles of the first; the object is made for one.
  if (used_) return false;
  used_ = true;
  if (key == nullptr || (length > 0 && (plain == nullptr || cipher == nullptr))) return false;
  if (length > UINT32_MAX - 2 * kBlockBytes) return false;

  std::uint32_t objectLength = 0;
  std::uint32_t blockLength = 0;
  if (!OpenAesAlgorithm(algorithm_) || !GetCipherProperty(algorithm_, CipherProperty::ObjectLength, objectLength) ||
      !GetCipherProperty(algorithm_, CipherProperty::BlockLength, blockLength) || blockLength != kBlockBytes ||
      !SetCbcChainingMode(algorithm_)) {
    return false;
  }
  keyObject_ = SecretBytes(objectLength);
  if (!GenerateSymmetricKey(algorithm_, keyObject_.data(), objectLength, key, kKeyBytes, key_)) return false;

  if (encrypt) {
    if (!RandomBytes(iv_.data(), iv_.size())) return false;
    initialIv_ = iv_;
  } else {
    if (iv == nullptr) return false;
    std::memcpy(iv_.data(), iv, kBlockBytes);
  }

  const unsigned char* input = encrypt ? plain : cipher;
  unsigned char* output = encrypt ? cipher : plain;
  auto step = encrypt ? SymmetricEncrypt : SymmetricDecrypt;
  total_ = length;
  std::uint64_t offset = 0;
  std::size_t produced = 0;
  while (consumed_ < total_) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockBytes, total_ - consumed_));
    consumed_ += chunk;
    std::uint32_t written = 0;
    if (consumed_ < total_) {
      if (!step(key_, input + offset, chunk, iv_.data(), kBlockBytes, output + offset, kBlockBytes, written, false)) {
        return false;
      }
    } else {
      std::uint32_t room = 0;
      if (!step(key_, input + offset, chunk, iv_.data(), kBlockBytes, nullptr, 0, room, true) ||
          !step(key_, input + offset, chunk, iv_.data(), kBlockBytes, output + offset, room, written, true)) {
        return false;
      }
    }
    produced += written;
    offset += chunk;
  }
  length = produced;
  return true;
}

}  // namespace tavrin
