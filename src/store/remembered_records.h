#pragma once
#include <array>
#include <cstddef>
#include <map>

#include "platform/wide_text.h"
#include "store/record_key.h"

struct evp_mac_ctx_st;

namespace tavrin {

// Which record file last decrypted under a key, so that a phone's next lookup opens that file
// first instead of listing the folder and trying every record. A key is never kept: it is known by
// its tag, HMAC-SHA-256 of the key under a random salt drawn for this object, so what is remembered
// says nothing about any key outside this process. What is remembered is only a hint: the store
// checks the named file as a scan would before it trusts it. Not thread-safe: the store's lock
// guards it.
class RememberedRecords {
 public:
  using Tag = std::array<unsigned char, 32>;

  // At most capacity names are kept; a new one beyond it clears them all first.
  explicit RememberedRecords(std::size_t capacity) noexcept;
  RememberedRecords(const RememberedRecords&) = delete;
  RememberedRecords& operator=(const RememberedRecords&) = delete;
  ~RememberedRecords();

  // The key's tag. False when no salt could be drawn or the digest failed: nothing is remembered
  // then, and every lookup scans.
  bool TagOf(RecordKey key, Tag& tag) const noexcept;
  // The record file name remembered for the tag, or null.
  const WideString* NameOf(const Tag& tag) const noexcept;
  // Out of memory, the tag is only forgotten.
  void Remember(const Tag& tag, const WideString& name) noexcept;
  void Forget(const Tag& tag) noexcept;
  // Every tag that names this record file.
  void ForgetName(const WideString& name) noexcept;
  void ForgetAll() noexcept;

 private:
  const std::size_t capacity_;
  // HMAC-SHA-256 keyed with the salt; the salt's own bytes were wiped once it was keyed, and
  // OpenSSL clears its copy when the context is freed.
  evp_mac_ctx_st* keyed_ = nullptr;
  std::map<Tag, WideString> names_;
};

}  // namespace tavrin
