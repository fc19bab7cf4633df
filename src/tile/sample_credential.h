#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/com/credential_provider.h"
#include "tile/field_table.h"

namespace tavrin {

class ServerHost;

// The one tile the provider enumerates. Idle, it shows the product title, "The module is active!",
// the fingerprint of the module's certificate and a "Check for updates" link; built for a
// handed-over account or a matched Windows user, LogonUI asks it at once for its serialization.
// All calls arrive on LogonUI's thread, so the reference count is plain. The ServerHost is
// borrowed: the provider that owns it outlives every tile it made.
class CSampleCredential final : public ICredentialProviderCredential2,
                                public ICredentialProviderCredentialWithFieldOptions {
 public:
  // One reference; counts in the module lock until destroyed.
  CSampleCredential() noexcept;
  CSampleCredential(const CSampleCredential&) = delete;
  CSampleCredential& operator=(const CSampleCredential&) = delete;

  // Both initialisers run under the host's hand-off lock (the provider's rebuild holds it) and note
  // which hand-off the tile is built for.
  //
  // Initialises a tile once, for a Windows user or, without one, as the idle tile. The first
  // failing copy or call ends it with that result.
  HRESULT InitializeForUser(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, ICredentialProviderUser* user,
                            ServerHost* host) noexcept;
  // Initialises a tile once for a handed-over account (the texts are copied; a null domain stays
  // null); it packs as a local logon.
  HRESULT InitializeForAccount(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, PCWSTR userName, PCWSTR domain,
                               ServerHost* host) noexcept;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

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
  // enumerate again (after the hand-off lock is released).
  HRESULT STDMETHODCALLTYPE GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                                             CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization,
                                             LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) override;
  HRESULT STDMETHODCALLTYPE ReportResult(NTSTATUS status, NTSTATUS substatus, LPWSTR* statusText,
                                         CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) override;

  // ICredentialProviderCredential2
  HRESULT STDMETHODCALLTYPE GetUserSid(LPWSTR* sid) override;

  // ICredentialProviderCredentialWithFieldOptions
  HRESULT STDMETHODCALLTYPE GetFieldOptions(DWORD id, CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS* options) override;

 private:
  virtual ~CSampleCredential();

  // Copies the descriptors and states of all rows.
  HRESULT CopyFieldTable() noexcept;
  // Replaces a field's text with a copy of value.
  HRESULT SetFieldText(DWORD id, PCWSTR value) noexcept;
  HRESULT SetFieldTexts(const DWORD* ids, std::size_t count, bool forAccount) noexcept;
  HRESULT SetFingerprintLines(bool forUser) noexcept;
  void WipePasswordField() noexcept;

  ULONG referenceCount_ = 1;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO usageScenario_ = CPUS_INVALID;
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR fieldDescriptors_[kTileFieldCount] = {};
  CREDENTIAL_PROVIDER_FIELD_STATE fieldStates_[kTileFieldCount] = {};
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE fieldInteractiveStates_[kTileFieldCount] = {};
  PWSTR fieldStrings_[kTileFieldCount] = {};
  PWSTR userSid_ = nullptr;
  PWSTR qualifiedUserName_ = nullptr;
  ICredentialProviderCredentialEvents2* credentialEvents_ = nullptr;
  ServerHost* serverHost_ = nullptr;
  PWSTR accountUserName_ = nullptr;
  PWSTR accountDomain_ = nullptr;
  BOOL checkboxChecked_ = FALSE;
  DWORD comboIndex_ = 0;
  bool localUser_ = false;
  std::uint64_t handOffNumber_ = 0;  // the host's handOffNumber when the tile was built
};

}  // namespace tavrin
