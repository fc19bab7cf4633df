#include "accounts/pinned_phone_proofs.h"

#include "certificates/device_certificates.h"
#include "logging/logger.h"

namespace tavrin {

bool PinnedPhoneProofs::HasLoggedOn(const std::string& phone, const WideString& account) {
  return devices_.HasLoggedOn(phone, account);
}

void PinnedPhoneProofs::NoteLoggedOn(const std::string& phone, const WideString& account) {
  // The logon stands; the phone only waits as an unproven one next time.
  if (!devices_.NoteLoggedOn(phone, account)) LogMain("A phone's logon could not be kept as its proof");
}

}  // namespace tavrin
