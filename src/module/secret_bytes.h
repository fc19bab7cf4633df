#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/secure_wipe.h"

namespace tavrin {

// The one owning type for a password, key, key password or decrypted record held as plain bytes.
// Its storage is wiped on destruction, on Clear and before it is reallocated, and it cannot be copied
// by accident.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(const void* data, std::size_t size)
      : bytes_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { Clear(); }

  SecretBytes Copy() const { return SecretBytes(bytes_.data(), bytes_.size()); }

  void Clear() noexcept {
    SecureWipe(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  // Resizes without leaving a stale copy behind in freed memory.
  void Resize(std::size_t size) {
    if (size <= bytes_.capacity()) {
      if (size < bytes_.size()) SecureWipe(bytes_.data() + size, bytes_.size() - size);
      bytes_.resize(size);
      return;
    }
    std::vector<unsigned char> grown(size);
    std::copy(bytes_.begin(), bytes_.end(), grown.begin());
    Clear();
    bytes_ = std::move(grown);
  }
  // Makes room for size bytes in one allocation, so a run of Appends copies the secret only once.
  void Reserve(std::size_t size) {
    if (size <= bytes_.capacity()) return;
    std::vector<unsigned char> grown;
    grown.reserve(size);
    grown.assign(bytes_.begin(), bytes_.end());
    Clear();
    bytes_ = std::move(grown);
  }
  void Append(const void* data, std::size_t size) {
    const std::size_t old = bytes_.size();
    Resize(old + size);
    if (size != 0) std::copy_n(static_cast<const unsigned char*>(data), size, bytes_.data() + old);
  }

  unsigned char* data() noexcept { return bytes_.data(); }
  const unsigned char* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  unsigned char& operator[](std::size_t i) noexcept { return bytes_[i]; }
  const unsigned char& operator[](std::size_t i) const noexcept { return bytes_[i]; }
  bool operator==(const SecretBytes& other) const noexcept { return bytes_ == other.bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace tavrin
