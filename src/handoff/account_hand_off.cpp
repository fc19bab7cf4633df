#include "handoff/account_hand_off.h"

#include <algorithm>
#include <utility>

namespace tavrin {

namespace {

// Windows compares account names without regard to case: "Bob" and "bob" wait as one account.
WideString Folded(const WideString& userName) {
  WideString folded = userName;
  for (char16_t& unit : folded) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return folded;
}

// kFirstLogonBackOff doubled for each failure after the first, never beyond kLongestLogonBackOff.
std::chrono::seconds WaitAfter(int failures) {
  std::chrono::seconds wait = kFirstLogonBackOff;
  for (int i = 1; i < failures && wait < kLongestLogonBackOff; ++i) wait *= 2;
  return std::min(wait, kLongestLogonBackOff);
}

}  // namespace

AccountHandOff::AccountHandOff(CredentialsReceiver* receiver, HandOffClock clock)
    : receiver_(receiver), clock_(std::move(clock)) {}

bool AccountHandOff::PlaceHeld(TimePoint now) const { return placeHeld_ && now - placeHeldSince_ < kHandOffHold; }

UnlockVerdict AccountHandOff::Admit(const WideString& userName) {
  const WideString account = Folded(userName);
  MutexLock guard(lock_);
  const TimePoint now = Now();
  if (PlaceHeld(now)) return UnlockVerdict{UnlockAdmission::AnotherInProgress, {}};
  const auto found = backOffs_.find(account);
  if (found != backOffs_.end() && now < found->second.until) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(found->second.until - now);
    return UnlockVerdict{UnlockAdmission::BackingOff, left};
  }
  placeHeld_ = true;
  placeHeldSince_ = now;
  placeAccount_ = account;
  return UnlockVerdict{};
}

void AccountHandOff::Offer(HandedOverAccount account) {
  {
    MutexLock guard(lock_);
    placeHeld_ = true;
    placeHeldSince_ = Now();
    placeAccount_ = Folded(account.userName);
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

void AccountHandOff::NoteFailure(const WideString& account, TimePoint now) {
  BackOff& backOff = backOffs_[account];
  backOff.failures = std::min(backOff.failures + 1, 64);
  backOff.until = now + WaitAfter(backOff.failures);
  if (backOffs_.size() <= kBackOffAccountsKept) return;
  const auto first = std::min_element(backOffs_.begin(), backOffs_.end(),
                                      [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
  backOffs_.erase(first);
}

void AccountHandOff::ReportLogon(std::uint64_t number, bool succeeded) {
  MutexLock guard(lock_);
  // Only the hand-off that holds the place reports; a stale tile's report changes nothing.
  if (number != number_ || !placeHeld_) return;
  placeHeld_ = false;
  if (succeeded) {
    backOffs_.erase(placeAccount_);
  } else {
    NoteFailure(placeAccount_, Now());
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
