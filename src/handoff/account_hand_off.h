#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/secret_bytes.h"
#include "handoff/logon_proofs.h"
#include "handoff/packed_account.h"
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

// The account a phone released, as the tile needs it, and the phone that released it.
struct HandedOverAccount {
  WideString userName;
  std::optional<WideString> domain;
  SecretWideText password;   // without terminator
  std::string phone;         // the uuid the phone's connection proved; empty for a Bluetooth session
  bool phoneProven = false;  // the phone had logged this account on before (UnlockVerdict::phoneProven)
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

// Monotonic time as the hand-off counts its waits; tests give a clock they move by hand.
using HandOffClock = std::function<std::chrono::steady_clock::time_point()>;

// Every logon tried with a handed-over password is a logon attempt against the account the tile
// packs (PackedAccount): after a failed one, unlocks of that account wait, twice as long after each
// further failure, up to the longest wait. Who waits depends on who failed. Each phone waits for its
// own failures. Phones that have never logged the account on (LogonProofs), and every Bluetooth
// session, share one wait of the account, which all their failures start or double; a phone that
// has logged it on before never waits for it, so a stranger's failures cannot keep the owner out. A
// successful logon of the account ends both the shared wait and the phone's own.
inline constexpr std::chrono::seconds kFirstLogonBackOff{5};
inline constexpr std::chrono::seconds kLongestLogonBackOff{15 * 60};
// A hand-off holds the one place for unlocks until its logon is reported (or, when no logon was
// tried, until the tile gives it up). LogonUI may never report, so the hold ends by itself after
// this long, far beyond a real logon.
inline constexpr std::chrono::seconds kHandOffHold{30};
// Accounts whose failed logons are remembered, and as many waits of single phones; beyond it the one
// whose wait ends first is forgotten.
inline constexpr std::size_t kBackOffAccountsKept = 64;

enum class UnlockAdmission {
  Admitted,           // the place is held for this unlock until its hand-off is reported
  AnotherInProgress,  // another hand-off has not yet been logged on with and reported
  BackingOff,         // the account's last logon failed and its wait has not ended
};

struct UnlockVerdict {
  UnlockAdmission admission = UnlockAdmission::Admitted;
  std::chrono::seconds waitLeft{0};  // BackingOff: until the account may be unlocked again
  bool phoneProven = false;          // the phone has logged the account on before
};

// The meeting point of an unlock between a server thread, which offers the account a phone
// released, and LogonUI's thread, which enumerates a tile for it, packs it once and reports the
// logon. Every field is behind one private lock, and the receiver is told of a change only after
// that lock is released; server threads may call it at once.
class AccountHandOff {
 public:
  // receiver may be null (nothing is told); an empty clock is the steady clock.
  explicit AccountHandOff(CredentialsReceiver* receiver, HandOffClock clock = {});
  AccountHandOff(const AccountHandOff&) = delete;
  AccountHandOff& operator=(const AccountHandOff&) = delete;
  ~AccountHandOff() { Wipe(); }

  // From a server thread, before it answers an unlock of the account by phone (the uuid its
  // connection proved; empty for a Bluetooth session): whether it may be handed over. Admitted holds
  // the one place for it (Offer fills it); anything else leaves the state as it was.
  UnlockVerdict Admit(const WideString& userName, const std::optional<WideString>& domain = std::nullopt,
                      const std::string& phone = {}) TAVRIN_EXCLUDES(lock_);

  // From LogonUI's thread: the users the provider matches handed-over names against.
  void SetLogonUsers(std::vector<LogonUiUser> users) TAVRIN_EXCLUDES(lock_);

  // What the phones have proven, asked at each admission and told of each successful logon; null
  // (the default) proves nothing. It outlives every call made while it is set.
  void UseLogonProofs(LogonProofs* proofs) TAVRIN_EXCLUDES(lock_);

  // From a server thread: the account replaces any pending one (whose password is wiped), counts as
  // a new hand-off, is ready and holds the place; then the receiver is told.
  void Offer(HandedOverAccount account) TAVRIN_EXCLUDES(lock_);

  // From LogonUI's thread, to build a tile.
  HandOffSnapshot Snapshot() const TAVRIN_EXCLUDES(lock_);

  // From the tile built for hand-off `number`: when that is still the latest, consumes it (no longer
  // ready) and gives its password, or nullopt when none is pending. A tile of an earlier hand-off
  // takes and consumes nothing: the newer account's own enumeration follows.
  std::optional<SecretWideText> Take(std::uint64_t number) TAVRIN_EXCLUDES(lock_);

  // From the tile that packed hand-off `number`, once LogonUI reports its logon: a failure starts
  // or doubles the waits it makes, a success ends them and is noted as the phone's proof; either
  // frees the place. Writes the logon's event (with status, the logon's NTSTATUS) and that of a
  // wait it starts.
  void ReportLogon(std::uint64_t number, bool succeeded, std::uint32_t status = 0) TAVRIN_EXCLUDES(lock_);

  // From the tile that took hand-off `number` but tried no logon with it: frees the place.
  void Release(std::uint64_t number) TAVRIN_EXCLUDES(lock_);

  // Tells the receiver that the hand-off changed (after a tile consumed it).
  void NotifyChanged() const TAVRIN_EXCLUDES(lock_);

  // Forgets the pending account, its password wiped, and frees the place. Waits are kept.
  void Wipe() noexcept TAVRIN_EXCLUDES(lock_);

  // How long unlocks wait after failed logons.
  struct BackOff {
    int failures = 0;
    std::chrono::steady_clock::time_point until;
  };

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A phone's own wait for one account.
  using PhoneAccount = std::pair<WideString, std::string>;

  TimePoint Now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  bool PlaceHeld(TimePoint now) const TAVRIN_REQUIRES(lock_);
  // The computer's name (the domain of a name that matches no user), read once it could be: Windows
  // reads the NetBIOS name at boot, so it does not change while the provider is loaded. Empty while
  // it cannot be read.
  WideString ComputerName() const TAVRIN_EXCLUDES(lock_);
  // The packed account of a name, against the users LogonUI listed. Called without the lock, which
  // it takes only to copy them: resolving a bare name may ask a domain controller, and LogonUI's
  // thread takes the lock. computerName is read by the caller.
  WideString Packed(const WideString& userName, const std::optional<WideString>& domain,
                    const WideString& computerName) const TAVRIN_EXCLUDES(lock_);

  CredentialsReceiver* const receiver_;
  const HandOffClock clock_;
  mutable Mutex lock_;
  mutable WideString computerName_ TAVRIN_GUARDED_BY(lock_);
  bool credentialsReady_ TAVRIN_GUARDED_BY(lock_) = false;
  std::uint64_t number_ TAVRIN_GUARDED_BY(lock_) = 0;
  std::optional<WideString> userName_ TAVRIN_GUARDED_BY(lock_);
  std::optional<WideString> domain_ TAVRIN_GUARDED_BY(lock_);
  std::optional<SecretWideText> password_ TAVRIN_GUARDED_BY(lock_);
  // The one place for an unlock: held from its admission until its logon is reported.
  bool placeHeld_ TAVRIN_GUARDED_BY(lock_) = false;
  TimePoint placeHeldSince_ TAVRIN_GUARDED_BY(lock_);
  // The unlock that holds the place: its packed account, its phone and whether that had proven it.
  WideString placeAccount_ TAVRIN_GUARDED_BY(lock_);
  std::string placePhone_ TAVRIN_GUARDED_BY(lock_);
  bool placeProven_ TAVRIN_GUARDED_BY(lock_) = false;
  std::vector<LogonUiUser> users_ TAVRIN_GUARDED_BY(lock_);
  LogonProofs* proofs_ TAVRIN_GUARDED_BY(lock_) = nullptr;
  // The shared waits of the phones that had not proven the account, by packed account.
  std::map<WideString, BackOff> backOffs_ TAVRIN_GUARDED_BY(lock_);
  std::map<PhoneAccount, BackOff> phoneBackOffs_ TAVRIN_GUARDED_BY(lock_);  // each phone's own
};

}  // namespace tavrin
