// The tile's GetSerialization: the packing of the handed-over account, and the consumption of the
// hand-off that follows it in every case.
#include "logon/logon_serialization.h"

#include <optional>

#include "base/com_call.h"
#include "base/secret_bytes.h"
#include "handoff/account_hand_off.h"
#include "platform/winapi/windows_text.h"
#include "tile/tile.h"

namespace tavrin {

namespace {

// The handed-over password with its terminator, as the Windows calls take it; wiped when it goes.
SecretWideText TerminatedCopy(const SecretWideText& password) {
  SecretWideText copy(password.size() + 1);
  for (std::size_t i = 0; i < password.size(); ++i) copy[i] = password[i];
  copy[password.size()] = 0;
  return copy;
}

}  // namespace

HRESULT CSampleCredential::GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                                            CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization,
                                            LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) {
  if (response != nullptr) *response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  if (serialization != nullptr) *serialization = CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION{};
  if (statusText != nullptr) *statusText = nullptr;
  if (statusIcon != nullptr) *statusIcon = CPSI_NONE;

  // The account this tile stands for is tried exactly once: taking its password consumes the
  // hand-off, whatever the packing below gives. A tile built before the latest hand-off stands for
  // another account (or none) and takes nothing; the new hand-off's own enumeration follows.
  std::optional<SecretWideText> handedOver;
  HRESULT result = GuardComCall([&] {
    if (handOff_ != nullptr) handedOver = handOff_->Take(handOffNumber_);
    if (response == nullptr || serialization == nullptr) return E_POINTER;
    // Without a pending password (the idle tile, or this tile's account already tried) there is
    // nothing to log on with; packing would hand LogonUI empty or wiped texts as a success.
    if (!handedOver) return E_UNEXPECTED;
    SecretWideText password = TerminatedCopy(*handedOver);
    PWSTR passwordText = AsWindowsText(password.data());
    const HRESULT hr =
        localUser_ ? SerializeInteractiveLogon(usageScenario_,
                                               LogonAccountTexts{accountDomain_, accountUserName_, qualifiedUserName_},
                                               passwordText, *serialization)
                   : SerializePackedCredentials(qualifiedUserName_, passwordText, *serialization);
    if (SUCCEEDED(hr)) *response = CPGSR_RETURN_CREDENTIAL_FINISHED;
    return hr;
  });
  // A packed logon holds the hand-off's place until LogonUI reports it; without one nothing was tried.
  if (handedOver && handOff_ != nullptr) {
    if (SUCCEEDED(result) && response != nullptr && *response == CPGSR_RETURN_CREDENTIAL_FINISHED) {
      logonPacked_ = true;
    } else {
      handOff_->Release(handOffNumber_);
    }
  }
  handedOver.reset();  // wiped as it goes

  // LogonUI enumerates again and gets the idle tile back.
  if (handOff_ != nullptr) handOff_->NotifyChanged();
  return result;
}

}  // namespace tavrin
