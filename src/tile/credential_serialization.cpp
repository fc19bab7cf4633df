// The tile's GetSerialization: the packing of the handed-over account, and the consumption of the
// hand-off that follows it in every case.
#include "logon/credential_serialization.h"

#include <mutex>

#include "module/com_call.h"
#include "module/secret_bytes.h"
#include "platform/com/windows_text.h"
#include "provider/server_host.h"
#include "tile/sample_credential.h"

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

  HRESULT result = E_UNEXPECTED;
  const HRESULT locking = GuardComCall([&] {
    // The lock stays held until the hand-off is consumed: an account handed over meanwhile waits
    // and is tried next, instead of being wiped unused.
    std::unique_lock<std::mutex> handOff;
    if (serverHost_ != nullptr) handOff = std::unique_lock<std::mutex>(serverHost_->handOffLock);
    // A tile built before the latest hand-off stands for another account (or none): it neither
    // packs the new password nor consumes it; the new hand-off's own enumeration follows.
    const bool forLatestHandOff = serverHost_ != nullptr && serverHost_->handOffNumber == handOffNumber_;
    result = response == nullptr || serialization == nullptr ? E_POINTER : GuardComCall([&] {
      // Without a pending password (the idle tile, or this tile's account already tried) there is
      // nothing to log on with; packing would hand LogonUI empty or wiped texts as a success.
      if (!forLatestHandOff || !serverHost_->password) return E_UNEXPECTED;
      SecretWideText password = TerminatedCopy(*serverHost_->password);
      PWSTR passwordText = AsWindowsText(password.data());
      const HRESULT hr =
          localUser_ ? SerializeInteractiveLogon(
                           usageScenario_, LogonAccountTexts{accountDomain_, accountUserName_, qualifiedUserName_},
                           passwordText, *serialization)
                     : SerializePackedCredentials(qualifiedUserName_, passwordText, *serialization);
      if (SUCCEEDED(hr)) *response = CPGSR_RETURN_CREDENTIAL_FINISHED;
      return hr;
    });
    // The account this tile stands for is tried exactly once, whatever happened above.
    if (forLatestHandOff) {
      serverHost_->credentialsReady = 0;
      serverHost_->password.reset();  // wiped as it goes
    }
    return S_OK;
  });
  if (FAILED(locking)) result = locking;

  // After the lock: LogonUI enumerates again and gets the idle tile back.
  if (serverHost_ != nullptr && serverHost_->Provider() != nullptr) serverHost_->Provider()->NotifyCredentialsChanged();
  return result;
}

}  // namespace tavrin
