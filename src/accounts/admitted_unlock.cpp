#include "accounts/admitted_unlock.h"

#include <utility>

#include "base/security_events.h"
#include "handoff/account_hand_off.h"
#include "platform/wide_text.h"

namespace tavrin {

AdmittedUnlock::AdmittedUnlock() noexcept = default;

AdmittedUnlock::AdmittedUnlock(AccountHandOff* handOff, std::unique_ptr<HandedOverAccount> account) noexcept
    : handOff_(handOff), account_(std::move(account)) {}

AdmittedUnlock::AdmittedUnlock(AdmittedUnlock&& other) noexcept = default;
AdmittedUnlock& AdmittedUnlock::operator=(AdmittedUnlock&& other) noexcept = default;
AdmittedUnlock::~AdmittedUnlock() = default;

void AdmittedUnlock::HandOver(const std::string& peerAddress) {
  std::unique_ptr<HandedOverAccount> account = std::move(account_);
  if (!account || handOff_ == nullptr) return;
  const std::string name = ToUtf8(account->domain ? *account->domain + u"\\" + account->userName : account->userName);
  const std::string phone = account->phone.empty() ? std::string("a phone over Bluetooth") : account->phone;
  // Before the offer, so the event comes before the logon's, which LogonUI may report at once.
  ReportSecurityEvent(SecurityEvent::UnlockHandedOver, {phone, name, peerAddress});
  handOff_->Offer(std::move(*account));
}

}  // namespace tavrin
