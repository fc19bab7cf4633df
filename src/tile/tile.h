#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "platform/com/ref_counted.h"
#include "tile/field_table.h"

namespace tavrin {

class AccountHandOff;
class PairingWindow;
class PendingFingerprint;
class TlsIdentityPreparation;

// The one tile the provider enumerates. Idle, it shows the product title, "The module is active!",
// the fingerprint of the module's certificate and a "Check for updates" link; built for a
// handed-over account or a matched Windows user, LogonUI asks it at once for its serialization.
// All calls arrive on LogonUI's thread. The hand-off and the pairing window are borrowed from the
// provider's ServerHost, whose shared part the tile keeps alive (KeepAlive): LogonUI may release
// the provider before a tile.
class CSampleCredential final
    : public RefCounted<ICredentialProviderCredential2, ICredentialProviderCredentialWithFieldOptions> {
 public:
  // One reference; counts in the module lock until destroyed.
  CSampleCredential() noexcept;
  CSampleCredential(const CSampleCredential&) = delete;
  CSampleCredential& operator=(const CSampleCredential&) = delete;

  // Both initialisers note the hand-off the tile is built for (its number in the hand-off's
  // snapshot), the only one it will ever pack; handOff may be null (no servers: nothing to pack).
  //
  // Initialises a tile once, for a Windows user or, without one, as the idle tile. The first
  // failing copy or call ends it with that result.
  HRESULT InitializeForUser(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, ICredentialProviderUser* user,
                            AccountHandOff* handOff, std::uint64_t handOffNumber) noexcept;
  // Initialises a tile once for a handed-over account (the texts are copied; a null domain stays
  // null); it packs as a local logon.
  HRESULT InitializeForAccount(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, PCWSTR userName, PCWSTR domain,
                               AccountHandOff* handOff, std::uint64_t handOffNumber) noexcept;
  // For the idle tile under the Pairing setting AtThePc, after its initialisation: shows the
  // "Pair a phone" link, which opens the window, and while it is open, until when (beside the
  // fingerprint the phone must show). The window is borrowed like the hand-off.
  HRESULT OfferPairing(PairingWindow* window) noexcept;
  // Keeps what the hand-off and the window live in until the tile is destroyed.
  void KeepAlive(std::shared_ptr<void> owner) noexcept { owner_ = std::move(owner); }
  // Before the initialisation: the idle tile made while identity generates the PC's identity shows
  // the fingerprint lines of no fingerprint, and the identity's own once it has settled, set
  // through the tile's sink from the generation's thread (which holds a reference on the tile
  // until then). Borrowed only for the initialisation.
  void FollowIdentity(TlsIdentityPreparation* identity) noexcept { identity_ = identity; }

  // IUnknown (AddRef and Release: RefCounted)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

  // ICredentialProviderCredential
  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderCredentialEvents* events) override;
  HRESULT STDMETHODCALLTYPE UnAdvise() override;
  HRESULT STDMETHODCALLTYPE SetSelected(BOOL* autoLogon) override;
  HRESULT STDMETHODCALLTYPE SetDeselected() override;
  HRESULT STDMETHODCALLTYPE GetFieldState(DWORD id, CREDENTIAL_PROVIDER_FIELD_STATE* state,
                                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* interactiveState) override;
  HRESULT STDMETHODCALLTYPE GetStringValue(DWORD id, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetBitmapValue(DWORD id, HBITMAP* bitmap) override;
  HRESULT STDMETHODCALLTYPE GetCheckboxValue(DWORD id, BOOL* checked, LPWSTR* label) override;
  HRESULT STDMETHODCALLTYPE GetSubmitButtonValue(DWORD id, DWORD* adjacentTo) override;
  HRESULT STDMETHODCALLTYPE GetComboBoxValueCount(DWORD id, DWORD* items, DWORD* selectedItem) override;
  HRESULT STDMETHODCALLTYPE GetComboBoxValueAt(DWORD id, DWORD item, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE SetStringValue(DWORD id, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE SetCheckboxValue(DWORD id, BOOL checked) override;
  HRESULT STDMETHODCALLTYPE SetComboBoxSelectedValue(DWORD id, DWORD selectedItem) override;
  HRESULT STDMETHODCALLTYPE CommandLinkClicked(DWORD id) override;
  // Packs the handed-over password with the tile's account, then consumes the hand-off whatever
  // the result: credentialsReady cleared, the password wiped and released, and LogonUI told to
  // enumerate again.
  HRESULT STDMETHODCALLTYPE GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                                             CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization,
                                             LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) override;
  // Also reports the outcome of the logon this tile packed to the hand-off (its place freed; a
  // failure makes the account wait before its next unlock).
  HRESULT STDMETHODCALLTYPE ReportResult(NTSTATUS status, NTSTATUS substatus, LPWSTR* statusText,
                                         CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) override;

  // ICredentialProviderCredential2
  HRESULT STDMETHODCALLTYPE GetUserSid(LPWSTR* sid) override;

  // ICredentialProviderCredentialWithFieldOptions
  HRESULT STDMETHODCALLTYPE GetFieldOptions(DWORD id, CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS* options) override;

 private:
  ~CSampleCredential() override;

  // Copies the descriptors and states of all rows.
  HRESULT CopyFieldTable() noexcept;
  // Replaces a field's text with a copy of value.
  HRESULT SetFieldText(DWORD id, PCWSTR value) noexcept;
  HRESULT SetFieldTexts(const DWORD* ids, std::size_t count, bool forAccount) noexcept;
  HRESULT SetFingerprintLines(bool forUser) noexcept;
  // On the generation's thread: the identity's fingerprint into the pending lines.
  void ShowSettledIdentity() noexcept;
  // The pairing window's state as the pairing status field says it now.
  HRESULT SetPairingStatus() noexcept;
  void WipePasswordField() noexcept;

  CREDENTIAL_PROVIDER_USAGE_SCENARIO usageScenario_ = CPUS_INVALID;
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR fieldDescriptors_[kTileFieldCount] = {};
  CREDENTIAL_PROVIDER_FIELD_STATE fieldStates_[kTileFieldCount] = {};
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE fieldInteractiveStates_[kTileFieldCount] = {};
  PWSTR fieldStrings_[kTileFieldCount] = {};
  PWSTR userSid_ = nullptr;
  PWSTR qualifiedUserName_ = nullptr;
  ComPtr<ICredentialProviderCredentialEvents2> credentialEvents_;
  std::shared_ptr<void> owner_;  // what handOff_ and pairingWindow_ live in
  AccountHandOff* handOff_ = nullptr;
  PairingWindow* pairingWindow_ = nullptr;  // offered pairing at the PC
  TlsIdentityPreparation* identity_ = nullptr;
  // The fingerprint fields' texts of an idle tile made while the identity was generated; set
  // before the generation's thread may use it and kept until the tile's end.
  std::unique_ptr<PendingFingerprint> pendingFingerprint_;
  PWSTR accountUserName_ = nullptr;
  PWSTR accountDomain_ = nullptr;
  BOOL checkboxChecked_ = FALSE;
  bool localUser_ = false;
  std::uint64_t handOffNumber_ = 0;  // the hand-off the tile was built for
  bool logonPacked_ = false;         // its password packed; ReportResult tells the hand-off the outcome
};

}  // namespace tavrin
