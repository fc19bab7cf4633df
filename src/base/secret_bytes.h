#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/secure_wipe.h"

namespace tavrin {

// The one owning type for a password, key, key password or decrypted record. Its storage is wiped on
// destruction, on Clear and before it is reallocated, and it cannot be copied by accident.
// SecretBytes holds bytes; SecretWideText holds UTF-16 units (a password handed to the tile).
template <typename Unit>
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size) : bytes_(size) {}
  SecretBuffer(const Unit* data, std::size_t size) : bytes_(data, data + size) {}
  SecretBuffer(const void* data, std::size_t size) requires(sizeof(Unit) == 1 && !std::is_same_v<Unit, void>)
      : bytes_(static_cast<const Unit*>(data), static_cast<const Unit*>(data) + size) {}
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      Clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBuffer() { Clear(); }

  SecretBuffer Copy() const { return SecretBuffer(bytes_.data(), bytes_.size()); }

  void Clear() noexcept {
    SecureWipe(bytes_.data(), bytes_.capacity() * sizeof(Unit));
    bytes_.clear();
  }
  // Resizes without leaving a stale copy behind in freed memory.
  void Resize(std::size_t size) {
    if (size <= bytes_.capacity()) {
      if (size < bytes_.size()) SecureWipe(bytes_.data() + size, (bytes_.size() - size) * sizeof(Unit));
      bytes_.resize(size);
      return;
    }
    std::vector<Unit> grown(size);
    std::copy(bytes_.begin(), bytes_.end(), grown.begin());
    Clear();
    bytes_ = std::move(grown);
  }
  // Makes room for size units in one allocation, so a run of Appends copies the secret only once.
  void Reserve(std::size_t size) {
    if (size <= bytes_.capacity()) return;
    std::vector<Unit> grown;
    grown.reserve(size);
    grown.assign(bytes_.begin(), bytes_.end());
    Clear();
    bytes_ = std::move(grown);
  }
  void Append(const Unit* data, std::size_t size) {
    const std::size_t old = bytes_.size();
    Resize(old + size);
    if (size != 0) std::copy_n(data, size, bytes_.data() + old);
  }
  void Append(const void* data, std::size_t size) requires(sizeof(Unit) == 1) {
    Append(static_cast<const Unit*>(data), size);
  }

  Unit* data() noexcept { return bytes_.data(); }
  const Unit* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  Unit& operator[](std::size_t i) noexcept { return bytes_[i]; }
  const Unit& operator[](std::size_t i) const noexcept { return bytes_[i]; }
  bool operator==(const SecretBuffer& other) const noexcept { return bytes_ == other.bytes_; }

 private:
  std::vector<Unit> bytes_;
};

using SecretBytes = SecretBuffer<unsigned char>;
using SecretWideText = SecretBuffer<char16_t>;

}  // namespace tavrin
