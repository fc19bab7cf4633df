#include "accounts/admitted_unlock.h"

#include <utility>

#include "handoff/account_hand_off.h"

namespace tavrin {

AdmittedUnlock::AdmittedUnlock() noexcept = default;

AdmittedUnlock::AdmittedUnlock(AccountHandOff* handOff, std::unique_ptr<HandedOverAccount> account) noexcept
    : handOff_(handOff), account_(std::move(account)) {}

AdmittedUnlock::AdmittedUnlock(AdmittedUnlock&& other) noexcept = default;
AdmittedUnlock& AdmittedUnlock::operator=(AdmittedUnlock&& other) noexcept = default;
AdmittedUnlock::~AdmittedUnlock() = default;

void AdmittedUnlock::HandOver() {
  std::unique_ptr<HandedOverAccount> account = std::move(account_);
  if (account && handOff_ != nullptr) handOff_->Offer(std::move(*account));
}

}  // namespace tavrin
