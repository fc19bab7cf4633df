#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tavrin {

// The DSA public key that signs updates, and the check of an installer against it as WinSparkle
// and Sparkle sign them: the base64 DER signature, made with SHA-1, of the installer's SHA-1
// digest (the feed's sparkle:dsaSignature).
class UpdateSigningKey {
 public:
  // None unless the text is one PEM public key of the DSA kind.
  static std::optional<UpdateSigningKey> FromPem(std::string_view pem) noexcept;

  // True only when the signature decodes and verifies over these very bytes.
  bool Verifies(std::span<const std::uint8_t> installer, std::string_view base64Signature) const noexcept;

 private:
  struct KeyDeleter {
    void operator()(void* key) const noexcept;
  };
  explicit UpdateSigningKey(void* key) noexcept : key_(key) {}
  std::unique_ptr<void, KeyDeleter> key_;
};

}  // namespace tavrin
