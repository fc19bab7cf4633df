#include "handoff/account_hand_off.h"

#include <algorithm>
#include <utility>

#include "base/security_events.h"
#include "platform/computer_name.h"
#include "platform/wide_text.h"

namespace tavrin {

namespace {

// kFirstLogonBackOff doubled for each failure after the first, never beyond kLongestLogonBackOff.
std::chrono::seconds WaitAfter(int failures) {
  std::chrono::seconds wait = kFirstLogonBackOff;
  for (int i = 1; i < failures && wait < kLongestLogonBackOff; ++i) wait *= 2;
  return std::min(wait, kLongestLogonBackOff);
}

// Whether a wait in waits is running for key; its time left when it is.
template <typename Key>
std::optional<std::chrono::seconds> WaitLeft(const std::map<Key, AccountHandOff::BackOff>& waits, const Key& key,
                                             std::chrono::steady_clock::time_point now) {
  const auto found = waits.find(key);
  if (found == waits.end() || now >= found->second.until) return std::nullopt;
  return std::chrono::ceil<std::chrono::seconds>(found->second.until - now);
}

// Starts or doubles key's wait and gives its length; beyond kBackOffAccountsKept the wait that ends
// first is forgotten.
template <typename Key>
std::chrono::seconds NoteFailure(std::map<Key, AccountHandOff::BackOff>& waits, const Key& key,
                                 std::chrono::steady_clock::time_point now) {
  AccountHandOff::BackOff& backOff = waits[key];
  backOff.failures = std::min(backOff.failures + 1, 64);
  const std::chrono::seconds wait = WaitAfter(backOff.failures);
  backOff.until = now + wait;
  if (waits.size() <= kBackOffAccountsKept) return wait;
  const auto first = std::min_element(waits.begin(), waits.end(),
                                      [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
  waits.erase(first);
  return wait;
}

}  // namespace

AccountHandOff::AccountHandOff(CredentialsReceiver* receiver, HandOffClock clock)
    : receiver_(receiver), clock_(std::move(clock)) {}

WideString AccountHandOff::ComputerName() const {
  {
    MutexLock guard(lock_);
    if (!computerName_.empty()) return computerName_;
  }
  WideString name;
  if (!ReadComputerName(name)) return {};
  MutexLock guard(lock_);
  computerName_ = name;
  return name;
}

bool AccountHandOff::PlaceHeld(TimePoint now) const { return placeHeld_ && now - placeHeldSince_ < kHandOffHold; }

WideString AccountHandOff::Packed(const WideString& userName, const std::optional<WideString>& domain,
                                  const WideString& computerName) const {
  std::optional<std::u16string_view> domainText;
  if (domain) domainText = *domain;
  std::vector<LogonUiUser> users;
  {
    MutexLock guard(lock_);
    users = users_;
  }
  return PackedAccount(userName, domainText, users, computerName);
}

UnlockVerdict AccountHandOff::Admit(const WideString& userName, const std::optional<WideString>& domain,
                                    const std::string& phone) {
  const WideString computerName = ComputerName();
  WideString account = Packed(userName, domain, computerName);
  LogonProofs* proofs = nullptr;
  {
    MutexLock guard(lock_);
    proofs = proofs_;
  }
  // Read outside the lock: the proofs may read a file. A Bluetooth session proves no phone.
  const bool proven = !phone.empty() && proofs != nullptr && proofs->HasLoggedOn(phone, account);

  MutexLock guard(lock_);
  const TimePoint now = Now();
  if (PlaceHeld(now)) return UnlockVerdict{UnlockAdmission::AnotherInProgress, {}, proven};
  std::optional<std::chrono::seconds> left = WaitLeft(phoneBackOffs_, PhoneAccount{account, phone}, now);
  if (!left && !proven) left = WaitLeft(backOffs_, account, now);
  if (left) return UnlockVerdict{UnlockAdmission::BackingOff, *left, proven};
  placeHeld_ = true;
  placeHeldSince_ = now;
  placeAccount_ = std::move(account);
  placePhone_ = phone;
  placeProven_ = proven;
  return UnlockVerdict{UnlockAdmission::Admitted, {}, proven};
}

void AccountHandOff::SetLogonUsers(std::vector<LogonUiUser> users) {
  MutexLock guard(lock_);
  users_ = std::move(users);
}

void AccountHandOff::UseLogonProofs(LogonProofs* proofs) {
  MutexLock guard(lock_);
  proofs_ = proofs;
}

void AccountHandOff::Offer(HandedOverAccount account) {
  const WideString computerName = ComputerName();
  WideString packed = Packed(account.userName, account.domain, computerName);
  {
    MutexLock guard(lock_);
    placeHeld_ = true;
    placeHeldSince_ = Now();
    placeAccount_ = std::move(packed);
    placePhone_ = std::move(account.phone);
    placeProven_ = account.phoneProven;
    // The texts are complete before credentialsReady says so; an earlier hand-off's password is
    // wiped as it is replaced.
    userName_ = std::move(account.userName);
    domain_ = std::move(account.domain);
    password_ = std::move(account.password);
    ++number_;
    credentialsReady_ = true;
  }
  NotifyChanged();
}

HandOffSnapshot AccountHandOff::Snapshot() const {
  MutexLock guard(lock_);
  return HandOffSnapshot{credentialsReady_, number_, userName_, domain_, password_.has_value()};
}

std::optional<SecretWideText> AccountHandOff::Take(std::uint64_t number) {
  MutexLock guard(lock_);
  if (number != number_) return std::nullopt;
  credentialsReady_ = false;
  return std::exchange(password_, std::nullopt);
}

void AccountHandOff::ReportLogon(std::uint64_t number, bool succeeded, std::uint32_t status) {
  LogonProofs* newProof = nullptr;
  PhoneAccount proven;
  std::string account;
  std::string phone;
  std::chrono::seconds wait{0};
  {
    MutexLock guard(lock_);
    // Only the hand-off that holds the place reports; a stale tile's report changes nothing.
    if (number != number_ || !placeHeld_) return;
    placeHeld_ = false;
    account = ToUtf8(placeAccount_);
    phone = placePhone_;
    PhoneAccount phoneAccount{placeAccount_, placePhone_};
    if (succeeded) {
      backOffs_.erase(placeAccount_);
      phoneBackOffs_.erase(phoneAccount);
      if (!placeProven_ && !placePhone_.empty()) {
        newProof = proofs_;
        proven = std::move(phoneAccount);
      }
    } else {
      const TimePoint now = Now();
      wait = NoteFailure(phoneBackOffs_, phoneAccount, now);
      if (!placeProven_) wait = std::max(wait, NoteFailure(backOffs_, placeAccount_, now));
    }
  }
  // Outside the lock: the proofs may write a file, the events take their own lock.
  if (newProof != nullptr) newProof->NoteLoggedOn(proven.second, proven.first);
  if (phone.empty()) phone = "a phone over Bluetooth";
  if (succeeded) {
    ReportSecurityEvent(SecurityEvent::LogonSucceeded, {account, phone});
  } else {
    ReportSecurityEvent(SecurityEvent::LogonFailed, {account, phone, StatusText(status)});
    ReportSecurityEvent(SecurityEvent::BackOffStarted, {account, std::to_string(wait.count())});
  }
}

void AccountHandOff::Release(std::uint64_t number) {
  MutexLock guard(lock_);
  if (number == number_) placeHeld_ = false;
}

void AccountHandOff::NotifyChanged() const {
  if (receiver_ != nullptr) receiver_->NotifyCredentialsChanged();
}

void AccountHandOff::Wipe() noexcept {
  MutexLock guard(lock_);
  password_.reset();  // SecretWideText wipes itself
  userName_.reset();
  domain_.reset();
  credentialsReady_ = false;
  placeHeld_ = false;
}

}  // namespace tavrin
