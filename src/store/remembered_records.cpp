#include "store/remembered_records.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <new>

#include "platform/random.h"
#include "platform/secure_wipe.h"

namespace tavrin {

namespace {

constexpr std::size_t kSaltBytes = 32;

// The HMAC-SHA-256 context keyed with a fresh random salt, or null.
EVP_MAC_CTX* KeyedWithFreshSalt() noexcept {
  unsigned char salt[kSaltBytes];
  EVP_MAC_CTX* context = nullptr;
  if (RandomBytes(salt, sizeof salt)) {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    context = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
    EVP_MAC_free(hmac);  // the context holds its own reference
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (context != nullptr && EVP_MAC_init(context, salt, sizeof salt, params) != 1) {
      EVP_MAC_CTX_free(context);
      context = nullptr;
    }
  }
  SecureWipe(salt, sizeof salt);
  return context;
}

}  // namespace

RememberedRecords::RememberedRecords(std::size_t capacity) noexcept
    : capacity_(capacity), keyed_(KeyedWithFreshSalt()) {}

RememberedRecords::~RememberedRecords() { EVP_MAC_CTX_free(keyed_); }

bool RememberedRecords::TagOf(RecordKey key, Tag& tag) const noexcept {
  if (keyed_ == nullptr) return false;
  // A copy of the keyed context, so the salt is mixed in once per store rather than per lookup.
  EVP_MAC_CTX* context = EVP_MAC_CTX_dup(keyed_);
  std::size_t length = 0;
  const bool made = context != nullptr && EVP_MAC_update(context, key.data(), key.size()) == 1 &&
                    EVP_MAC_final(context, tag.data(), &length, tag.size()) == 1 && length == tag.size();
  EVP_MAC_CTX_free(context);
  return made;
}

const WideString* RememberedRecords::NameOf(const Tag& tag) const noexcept {
  const auto found = names_.find(tag);
  return found == names_.end() ? nullptr : &found->second;
}

void RememberedRecords::Remember(const Tag& tag, const WideString& name) noexcept {
  try {
    const auto found = names_.find(tag);
    if (found != names_.end()) {
      found->second = name;
      return;
    }
    if (names_.size() >= capacity_) names_.clear();
    if (capacity_ > 0) names_.emplace(tag, name);
  } catch (const std::bad_alloc&) {
    names_.erase(tag);
  }
}

void RememberedRecords::Forget(const Tag& tag) noexcept { names_.erase(tag); }

void RememberedRecords::ForgetName(const WideString& name) noexcept {
  std::erase_if(names_, [&](const auto& entry) { return entry.second == name; });
}

void RememberedRecords::ForgetAll() noexcept { names_.clear(); }

}  // namespace tavrin
