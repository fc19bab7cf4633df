#include "tile/tile.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "base/com_call.h"
#include "base/module_instance.h"
#include "base/module_lock.h"
#include "base/windows_results.h"
#include "certificates/certificate_fingerprint_cache.h"
#include "certificates/pairing_window.h"
#include "certificates/tls_identity.h"
#include "certificates/tls_identity_preparation.h"
#include "handoff/account_hand_off.h"
#include "platform/clock.h"
#include "platform/com/com_api.h"
#include "platform/secure_wipe.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "resources/tile_bitmap.h"
#include "tile/fingerprint_lines.h"
#include "tile/pending_fingerprint.h"
#include "tile/update_check.h"

namespace tavrin {

namespace {

// The fields each initialiser fills from the table, in the order it fills them.
constexpr DWORD kUserValueFields[] = {kTooltipField,          kTitleField,     kEditTextField,  kPasswordField,
                                      kSubmitField,           kCheckboxField,  kComboboxField,  kHelperLinkField,
                                      kHideControlsLinkField, kSpareTextField, kUpdateLinkField};
constexpr DWORD kAccountValueFields[] = {
    kTooltipField,    kTitleField,    kEditTextField,         kPasswordField,         kSubmitField,
    kCheckboxField,   kComboboxField, kHelperLinkField,       kHideControlsLinkField, kSpareTextField,
    kUpdateLinkField, kStatusField,   kFingerprintFirstField, kFingerprintSecondField};

bool IsKnownField(DWORD id) { return id < kTileFieldCount; }

bool HasType(DWORD id, CREDENTIAL_PROVIDER_FIELD_TYPE type) { return IsKnownField(id) && TileField(id).type == type; }

// The fields pairing at the PC uses: the table's hidden command link, and its empty text field.
constexpr DWORD kPairingLinkField = kHelperLinkField;
constexpr DWORD kPairingStatusField = kSpareTextField;

// What the status field says while pairing is open for `left` more: the local time it closes, in
// whole seconds and never later than it does, so the text is true while shown.
WideString OpenPairingText(std::chrono::steady_clock::duration left) {
  std::tm now{};
  if (!LocalTimeNow(now)) return u"Pairing a phone is open for two minutes from the click.";
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  const long long closing = (now.tm_hour * 3600LL + now.tm_min * 60LL + now.tm_sec + seconds) % 86400;
  char time[16] = {};
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", closing / 3600, closing % 3600 / 60, closing % 60);
  WideString text = u"Pairing a phone is open until ";
  text.append(time, time + std::strlen(time));
  text += u". Pair only a phone that shows the certificate SHA above.";
  return text;
}

// The PC's identity changes rarely and every idle tile shows it: its fingerprint is made once per
// certificate file and kept for the module's life.
CertificateFingerprintCache& IdentityFingerprints() {
  static CertificateFingerprintCache cache;
  return cache;
}

}  // namespace

CSampleCredential::CSampleCredential() noexcept { IncrementModuleLock(); }

CSampleCredential::~CSampleCredential() {
  WipePasswordField();
  for (DWORD id = 0; id < kTileFieldCount; ++id) {
    CoTaskMemFree(fieldStrings_[id]);
    CoTaskMemFree(fieldDescriptors_[id].pszLabel);
  }
  CoTaskMemFree(userSid_);
  CoTaskMemFree(qualifiedUserName_);
  CoTaskMemFree(accountUserName_);
  CoTaskMemFree(accountDomain_);
  credentialEvents_.Reset();
  DecrementModuleLock();
}

void CSampleCredential::WipePasswordField() noexcept {
  PWSTR& text = fieldStrings_[kPasswordField];
  if (text != nullptr) SecureWipe(text, WindowsTextLength(text) * sizeof(WCHAR));
}

HRESULT CSampleCredential::CopyFieldTable() noexcept {
  for (DWORD id = 0; id < kTileFieldCount; ++id) {
    const TileFieldRow& row = TileField(id);
    fieldStates_[id] = row.state;
    fieldInteractiveStates_[id] = row.interactiveState;
    CoTaskMemFree(fieldDescriptors_[id].pszLabel);
    const HRESULT hr = CopyFieldDescriptor(id, fieldDescriptors_[id]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CSampleCredential::SetFieldText(DWORD id, PCWSTR value) noexcept {
  PWSTR& text = fieldStrings_[id];
  if (id == kPasswordField) WipePasswordField();
  CoTaskMemFree(text);
  text = nullptr;
  return SHStrDupW(value, &text);
}

HRESULT CSampleCredential::SetFieldTexts(const DWORD* ids, std::size_t count, bool forAccount) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const TileFieldRow& row = TileField(ids[i]);
    const HRESULT hr = SetFieldText(ids[i], forAccount ? row.accountValue : row.userValue);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CSampleCredential::SetFingerprintLines(bool forUser) noexcept {
  return GuardComCall([&] {
    if (!forUser && identity_ != nullptr) {
      // While the identity is made there is no fingerprint yet: the lines a tile without one shows.
      pendingFingerprint_ = std::make_unique<PendingFingerprint>(SplitFingerprint(std::string()));
      // The reference the generation's thread holds until it has filled the lines in.
      auto self = std::make_shared<ComPtr<CSampleCredential>>(ComPtr<CSampleCredential>::Share(this));
      if (identity_->WhenSettled([self](bool) { (*self)->ShowSettledIdentity(); })) return S_OK;
      pendingFingerprint_.reset();  // it settled before: no other thread has seen it
    }
    // Only the idle tile shows the fingerprint; a failing one shows its error text.
    const FingerprintLines lines =
        SplitFingerprint(forUser ? std::string() : IdentityFingerprints().Fingerprint(ToUtf8(CertificateFilePath())));
    HRESULT hr = SetFieldText(kFingerprintFirstField, AsWindowsText(lines.first));
    if (SUCCEEDED(hr)) hr = SetFieldText(kFingerprintSecondField, AsWindowsText(lines.second));
    return hr;
  });
}

void CSampleCredential::ShowSettledIdentity() noexcept {
  GuardComCall([&] {
    // A failed generation shows the error text, as a tile made after it does.
    pendingFingerprint_->Fill(this, kFingerprintFirstField, kFingerprintSecondField,
                              SplitFingerprint(IdentityFingerprints().Fingerprint(ToUtf8(CertificateFilePath()))));
    return S_OK;
  });
}

HRESULT CSampleCredential::InitializeForUser(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, ICredentialProviderUser* user,
                                             AccountHandOff* handOff, std::uint64_t handOffNumber) noexcept {
  usageScenario_ = scenario;
  handOff_ = handOff;
  handOffNumber_ = handOffNumber;
  HRESULT hr = S_OK;
  if (user != nullptr) {
    GUID providerId{};
    hr = user->GetProviderID(&providerId);
    if (FAILED(hr)) return hr;
    localUser_ = IsEqualGUID(providerId, Identity_LocalUserProvider);
  }
  hr = CopyFieldTable();
  if (SUCCEEDED(hr)) hr = SetFieldTexts(kUserValueFields, std::size(kUserValueFields), false);
  if (SUCCEEDED(hr) && user != nullptr) hr = user->GetStringValue(PKEY_Identity_QualifiedUserName, &qualifiedUserName_);
  if (SUCCEEDED(hr)) hr = SetFieldText(kStatusField, TileField(kStatusField).userValue);
  if (SUCCEEDED(hr)) hr = SetFingerprintLines(user != nullptr);
  if (SUCCEEDED(hr) && user != nullptr) hr = user->GetSid(&userSid_);
  return hr;
}

HRESULT CSampleCredential::OfferPairing(PairingWindow* window) noexcept {
  if (window == nullptr) return E_INVALIDARG;
  pairingWindow_ = window;
  fieldStates_[kPairingLinkField] = CPFS_DISPLAY_IN_SELECTED_TILE;
  HRESULT hr = SetFieldText(kPairingLinkField, TAVRIN_WIDE("Pair a phone"));
  if (SUCCEEDED(hr)) hr = SetPairingStatus();
  return hr;
}

HRESULT CSampleCredential::SetPairingStatus() noexcept {
  return GuardComCall([&] {
    const auto left = pairingWindow_->TimeLeft();
    const WideString text = left ? OpenPairingText(*left) : WideString();
    return SetFieldText(kPairingStatusField, AsWindowsText(text));
  });
}

HRESULT CSampleCredential::InitializeForAccount(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, PCWSTR userName,
                                                PCWSTR domain, AccountHandOff* handOff,
                                                std::uint64_t handOffNumber) noexcept {
  usageScenario_ = scenario;
  handOff_ = handOff;
  handOffNumber_ = handOffNumber;
  HRESULT hr = SHStrDupW(userName, &accountUserName_);
  if (SUCCEEDED(hr) && domain != nullptr) hr = SHStrDupW(domain, &accountDomain_);
  if (FAILED(hr)) return hr;
  localUser_ = true;
  hr = CopyFieldTable();
  if (SUCCEEDED(hr)) hr = SetFieldTexts(kAccountValueFields, std::size(kAccountValueFields), true);
  return hr;
}

HRESULT CSampleCredential::QueryInterface(REFIID riid, void** ppv) {
  const QITAB table[] = {
      {&IID_ICredentialProviderCredential, QiOffset<ICredentialProviderCredential2>(this)},
      {&IID_ICredentialProviderCredential2, QiOffset<ICredentialProviderCredential2>(this)},
      {&IID_ICredentialProviderCredentialWithFieldOptions,
       QiOffset<ICredentialProviderCredentialWithFieldOptions>(this)},
      {nullptr, 0},
  };
  return QISearch(this, table, riid, ppv);
}

HRESULT CSampleCredential::Advise(ICredentialProviderCredentialEvents* events) {
  credentialEvents_.Reset();
  HRESULT hr = E_INVALIDARG;
  if (events != nullptr)
    hr = events->QueryInterface(IID_ICredentialProviderCredentialEvents2, credentialEvents_.ReceiveVoid());
  if (pendingFingerprint_)
    GuardComCall([&] {
      pendingFingerprint_->UseSink(credentialEvents_.Get());
      return S_OK;
    });
  return hr;
}

HRESULT CSampleCredential::UnAdvise() {
  credentialEvents_.Reset();
  if (pendingFingerprint_)
    GuardComCall([&] {
      pendingFingerprint_->UseSink(nullptr);
      return S_OK;
    });
  return S_OK;
}

HRESULT CSampleCredential::SetSelected(BOOL* autoLogon) {
  if (autoLogon == nullptr) return E_POINTER;
  *autoLogon = FALSE;
  return S_OK;
}

HRESULT CSampleCredential::SetDeselected() {
  if (fieldStrings_[kPasswordField] == nullptr) return S_OK;
  const HRESULT hr = SetFieldText(kPasswordField, TAVRIN_WIDE(""));
  if (SUCCEEDED(hr) && credentialEvents_ != nullptr) {
    credentialEvents_->SetFieldString(this, kPasswordField, fieldStrings_[kPasswordField]);
  }
  return hr;
}

HRESULT CSampleCredential::GetFieldState(DWORD id, CREDENTIAL_PROVIDER_FIELD_STATE* state,
                                         CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* interactiveState) {
  if (state != nullptr) *state = CPFS_HIDDEN;
  if (interactiveState != nullptr) *interactiveState = CPFIS_NONE;
  if (state == nullptr || interactiveState == nullptr) return E_POINTER;
  if (!IsKnownField(id)) return E_INVALIDARG;
  *state = fieldStates_[id];
  *interactiveState = fieldInteractiveStates_[id];
  return S_OK;
}

HRESULT CSampleCredential::GetStringValue(DWORD id, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (!IsKnownField(id)) return E_INVALIDARG;
  if (pendingFingerprint_ && (id == kFingerprintFirstField || id == kFingerprintSecondField)) {
    return GuardComCall([&] { return pendingFingerprint_->CopyLine(id == kFingerprintFirstField ? 0 : 1, value); });
  }
  return SHStrDupW(fieldStrings_[id], value);
}

HRESULT CSampleCredential::GetBitmapValue(DWORD id, HBITMAP* bitmap) {
  if (bitmap == nullptr) return E_POINTER;
  *bitmap = nullptr;
  if (id != kImageField) return E_INVALIDARG;
  HBITMAP loaded = LoadBitmapW(ModuleInstance(), MAKEINTRESOURCEW(kTileBitmapId));
  if (loaded == nullptr) return LastErrorResult();
  *bitmap = loaded;
  return S_OK;
}

HRESULT CSampleCredential::GetCheckboxValue(DWORD id, BOOL* checked, LPWSTR* label) {
  if (checked != nullptr) *checked = FALSE;
  if (label != nullptr) *label = nullptr;
  if (checked == nullptr || label == nullptr) return E_POINTER;
  if (!HasType(id, CPFT_CHECKBOX)) return E_INVALIDARG;
  *checked = checkboxChecked_;
  return SHStrDupW(fieldStrings_[kCheckboxField], label);
}

HRESULT CSampleCredential::GetSubmitButtonValue(DWORD id, DWORD* adjacentTo) {
  if (adjacentTo == nullptr) return E_POINTER;
  *adjacentTo = 0;
  if (id != kSubmitField) return E_INVALIDARG;
  *adjacentTo = kPasswordField;
  return S_OK;
}

HRESULT CSampleCredential::GetComboBoxValueCount(DWORD id, DWORD* items, DWORD* selectedItem) {
  if (items != nullptr) *items = 0;
  if (selectedItem != nullptr) *selectedItem = 0;
  if (items == nullptr || selectedItem == nullptr) return E_POINTER;
  if (!HasType(id, CPFT_COMBOBOX)) return E_INVALIDARG;
  *items = kComboboxItemCount;
  *selectedItem = 0;  // always the first, whatever was selected since
  return S_OK;
}

HRESULT CSampleCredential::GetComboBoxValueAt(DWORD id, DWORD item, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (!HasType(id, CPFT_COMBOBOX) || item >= kComboboxItemCount) return E_INVALIDARG;
  return SHStrDupW(ComboboxItem(item), value);
}

HRESULT CSampleCredential::SetStringValue(DWORD id, LPCWSTR value) {
  if (!HasType(id, CPFT_EDIT_TEXT) && !HasType(id, CPFT_PASSWORD_TEXT)) return E_INVALIDARG;
  return SetFieldText(id, value);
}

HRESULT CSampleCredential::SetCheckboxValue(DWORD id, BOOL checked) {
  if (!HasType(id, CPFT_CHECKBOX)) return E_INVALIDARG;
  checkboxChecked_ = checked;
  return S_OK;
}

HRESULT CSampleCredential::SetComboBoxSelectedValue(DWORD id, DWORD selectedItem) {
  if (!HasType(id, CPFT_COMBOBOX)) return E_INVALIDARG;
  (void)selectedItem;  // the tile's combo box offers nothing to act on
  return S_OK;
}

HRESULT CSampleCredential::CommandLinkClicked(DWORD id) {
  if (id == kPairingLinkField && pairingWindow_ != nullptr) {
    if (!pairingWindow_->Open()) return E_UNEXPECTED;
    // Shown at once on this tile; the provider's watch has LogonUI enumerate again as well.
    const HRESULT hr = SetPairingStatus();
    if (SUCCEEDED(hr) && credentialEvents_ != nullptr)
      credentialEvents_->SetFieldString(this, kPairingStatusField, fieldStrings_[kPairingStatusField]);
    return hr;
  }
  if (!HasType(id, CPFT_COMMAND_LINK) || id != kUpdateLinkField) return E_INVALIDARG;
  return StartUpdateCheck();
}

HRESULT CSampleCredential::ReportResult(NTSTATUS status, NTSTATUS /*substatus*/, LPWSTR* statusText,
                                        CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) {
  if (statusText != nullptr) *statusText = nullptr;
  if (statusIcon != nullptr) *statusIcon = CPSI_NONE;
  // The outcome of the logon this tile packed decides the account's wait after it.
  if (logonPacked_ && handOff_ != nullptr)
    handOff_->ReportLogon(handOffNumber_, NtSuccess(status), static_cast<std::uint32_t>(status));
  logonPacked_ = false;
  // A failed logon clears what LogonUI shows in the password box; the field's own text stays.
  if (!NtSuccess(status) && credentialEvents_ != nullptr) {
    credentialEvents_->SetFieldString(this, kPasswordField, TAVRIN_WIDE(""));
  }
  return S_OK;
}

// Follows learn.microsoft.com, "ICredentialProviderCredential2::GetUserSid method": a tile built
// for a user LogonUI enumerated gives that user's SID (a copy LogonUI frees), and a tile of no
// enumerated user (the idle tile, one built for a handed-over account) gives S_FALSE and a null SID,
// which puts it under "Other user" instead of failing the tile.
HRESULT CSampleCredential::GetUserSid(LPWSTR* sid) {
  if (sid == nullptr) return E_POINTER;
  *sid = nullptr;
  if (userSid_ == nullptr) return S_FALSE;
  return SHStrDupW(userSid_, sid);
}

HRESULT CSampleCredential::GetFieldOptions(DWORD id, CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS* options) {
  if (options == nullptr) return E_POINTER;
  switch (id) {
    case kPasswordField:
      *options = CPCFO_ENABLE_PASSWORD_REVEAL;
      break;
    case kImageField:
      *options = CPCFO_ENABLE_TOUCH_KEYBOARD_AUTO_INVOKE;
      break;
    default:
      *options = CPCFO_NONE;
      break;
  }
  return S_OK;
}

}  // namespace tavrin
