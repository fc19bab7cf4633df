#pragma once
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/secret_bytes.h"
#include "platform/wide_text.h"

namespace tavrin {

// Told that the hand-off changed, so that LogonUI enumerates again. The hand-off calls it only
// after releasing its lock: a receiver may call back into the hand-off, and LogonUI's
// CredentialsChanged may run the provider's enumeration on the spot.
class CredentialsReceiver {
 public:
  virtual void NotifyCredentialsChanged() = 0;

 protected:
  ~CredentialsReceiver() = default;
};

// The account a phone released, as the tile needs it.
struct HandedOverAccount {
  WideString userName;
  std::optional<WideString> domain;
  SecretWideText password;  // without terminator
};

// What LogonUI's thread builds a tile from: whether an account waits, which hand-off it is, and its
// names. Never the password.
struct HandOffSnapshot {
  bool credentialsReady = false;
  // Counts the hand-offs: a tile remembers the one it was built for, so that it never packs its
  // account with the password of an account handed over after it.
  std::uint64_t number = 0;
  std::optional<WideString> userName;
  std::optional<WideString> domain;
  bool passwordPending = false;
};

// The meeting point of an unlock between a server thread, which offers the account a phone
// released, and LogonUI's thread, which enumerates a tile for it and packs it once. Every field is
// behind one private lock, and the receiver is told of a change only after that lock is released.
class AccountHandOff {
 public:
  // receiver may be null (nothing is told).
  explicit AccountHandOff(CredentialsReceiver* receiver) noexcept : receiver_(receiver) {}
  AccountHandOff(const AccountHandOff&) = delete;
  AccountHandOff& operator=(const AccountHandOff&) = delete;
  ~AccountHandOff() { Wipe(); }

  // From a server thread: the account replaces any pending one (whose password is wiped), counts as
  // a new hand-off and is ready; then the receiver is told.
  void Offer(HandedOverAccount account);

  // From LogonUI's thread, to build a tile.
  HandOffSnapshot Snapshot() const;

  // From the tile built for hand-off `number`: when that is still the latest, consumes it (no longer
  // ready) and gives its password, or nullopt when none is pending. A tile of an earlier hand-off
  // takes and consumes nothing: the newer account's own enumeration follows.
  std::optional<SecretWideText> Take(std::uint64_t number);

  // Tells the receiver that the hand-off changed (after a tile consumed it).
  void NotifyChanged() const;

  // Forgets the pending account, its password wiped.
  void Wipe() noexcept;

 private:
  CredentialsReceiver* const receiver_;
  mutable std::mutex lock_;
  bool credentialsReady_ = false;
  std::uint64_t number_ = 0;
  std::optional<WideString> userName_;
  std::optional<WideString> domain_;
  std::optional<SecretWideText> password_;
};

}  // namespace tavrin
