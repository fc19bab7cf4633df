#include "handoff/account_hand_off.h"

#include <utility>

namespace tavrin {

void AccountHandOff::Offer(HandedOverAccount account) {
  {
    std::lock_guard<std::mutex> guard(lock_);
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
  std::lock_guard<std::mutex> guard(lock_);
  return HandOffSnapshot{credentialsReady_, number_, userName_, domain_, password_.has_value()};
}

std::optional<SecretWideText> AccountHandOff::Take(std::uint64_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  if (number != number_) return std::nullopt;
  credentialsReady_ = false;
  return std::exchange(password_, std::nullopt);
}

void AccountHandOff::NotifyChanged() const {
  if (receiver_ != nullptr) receiver_->NotifyCredentialsChanged();
}

void AccountHandOff::Wipe() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  password_.reset();  // SecretWideText wipes itself
  userName_.reset();
  domain_.reset();
  credentialsReady_ = false;
}

}  // namespace tavrin
