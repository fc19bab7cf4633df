#pragma once
// The Windows credential-provider surface that LogonUI drives and that the module calls back:
// enumerations, structures, interfaces and their identifiers, declared from the public
// documentation (mingw-w64 ships no header for them). Methods are listed in vtable slot order;
// the slot numbers count IUnknown's three slots. Both builds use these declarations.
#include "platform/com/property_keys.h"
#include "platform/com/unknown.h"
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)
#include <shlguid.h>
// mingw-w64's IUnknown has a public non-virtual destructor; COM objects are never deleted through
// an interface pointer, so the warning does not apply to the interfaces below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// LogonUI may pass values beyond those listed (later Windows versions add scenarios): the fixed
// underlying type keeps every 32-bit value a valid one for the provider to refuse.
enum CREDENTIAL_PROVIDER_USAGE_SCENARIO : int {
  CPUS_INVALID = 0,
  CPUS_LOGON = 1,
  CPUS_UNLOCK_WORKSTATION = 2,
  CPUS_CHANGE_PASSWORD = 3,
  CPUS_CREDUI = 4,
  CPUS_PLAP = 5,
};

enum CREDENTIAL_PROVIDER_FIELD_TYPE {
  CPFT_INVALID = 0,
  CPFT_LARGE_TEXT = 1,
  CPFT_SMALL_TEXT = 2,
  CPFT_COMMAND_LINK = 3,
  CPFT_EDIT_TEXT = 4,
  CPFT_PASSWORD_TEXT = 5,
  CPFT_TILE_IMAGE = 6,
  CPFT_CHECKBOX = 7,
  CPFT_COMBOBOX = 8,
  CPFT_SUBMIT_BUTTON = 9,
};

enum CREDENTIAL_PROVIDER_FIELD_STATE {
  CPFS_HIDDEN = 0,
  CPFS_DISPLAY_IN_SELECTED_TILE = 1,
  CPFS_DISPLAY_IN_DESELECTED_TILE = 2,
  CPFS_DISPLAY_IN_BOTH = 3,
};

enum CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE {
  CPFIS_NONE = 0,
  CPFIS_READONLY = 1,
  CPFIS_DISABLED = 2,
  CPFIS_FOCUSED = 3,
};

enum CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE {
  CPGSR_NO_CREDENTIAL_NOT_FINISHED = 0,
  CPGSR_NO_CREDENTIAL_FINISHED = 1,
  CPGSR_RETURN_CREDENTIAL_FINISHED = 2,
  CPGSR_RETURN_NO_CREDENTIAL_FINISHED = 3,
};

enum CREDENTIAL_PROVIDER_STATUS_ICON {
  CPSI_NONE = 0,
  CPSI_ERROR = 1,
  CPSI_WARNING = 2,
  CPSI_SUCCESS = 3,
};

// Flags; combinations are ORed values of the enumeration type.
enum CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS {
  CPCFO_NONE = 0x0,
  CPCFO_ENABLE_PASSWORD_REVEAL = 0x1,
  CPCFO_IS_EMAIL_ADDRESS = 0x2,
  CPCFO_ENABLE_TOUCH_KEYBOARD_AUTO_INVOKE = 0x4,
  CPCFO_NUMBERS_ONLY = 0x8,
  CPCFO_SHOW_ENGLISH_KEYBOARD = 0x10,
};

enum CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS {
  CPAO_NONE = 0x0,
  CPAO_EMPTY_LOCAL = 0x1,
  CPAO_EMPTY_CONNECTED = 0x2,
};

// GetCredentialCount's default index when no credential is the default.
inline constexpr DWORD CREDENTIAL_PROVIDER_NO_DEFAULT = static_cast<DWORD>(-1);

struct CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR {
  DWORD dwFieldID;
  CREDENTIAL_PROVIDER_FIELD_TYPE cpft;
  LPWSTR pszLabel;
  GUID guidFieldType;
};

// What a credential hands LogonUI to log on with: an authentication package and its opaque
// buffer (CoTaskMemAlloc memory, owned by the caller once returned).
struct CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION {
  ULONG ulAuthenticationPackage;
  GUID clsidCredentialProvider;
  ULONG cbSerialization;
  BYTE* rgbSerialization;
};

struct ICredentialProviderCredential;
struct ICredentialProviderCredentialEvents;

// LogonUI's sink for a provider: asks LogonUI to enumerate the provider's credentials again.
struct ICredentialProviderEvents : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR upAdviseContext) = 0;  // 3

 protected:
  ~ICredentialProviderEvents() = default;
};

// One Windows user as LogonUI offers it.
struct ICredentialProviderUser : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSid(LPWSTR* sid) = 0;                                      // 3
  virtual HRESULT STDMETHODCALLTYPE GetProviderID(GUID* providerID) = 0;                          // 4
  virtual HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* stringValue) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;         // 6

 protected:
  ~ICredentialProviderUser() = default;
};

// The users LogonUI will show; owned by LogonUI.
struct ICredentialProviderUserArray : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetProviderFilter(REFGUID guidProviderToFilterTo) = 0;                // 3
  virtual HRESULT STDMETHODCALLTYPE GetAccountOptions(CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS* options) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* userCount) = 0;                                       // 5
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD userIndex, ICredentialProviderUser** user) = 0;           // 6

 protected:
  ~ICredentialProviderUserArray() = default;
};

// Implemented by a provider that wants the user array (called before GetCredentialCount).
struct ICredentialProviderSetUserArray : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetUserArray(ICredentialProviderUserArray* users) = 0;  // 3

 protected:
  ~ICredentialProviderSetUserArray() = default;
};

struct ICredentialProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) = 0;                          // 4
  virtual HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderEvents* pcpe, UINT_PTR upAdviseContext) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE UnAdvise() = 0;                                                         // 6
  virtual HRESULT STDMETHODCALLTYPE GetFieldDescriptorCount(DWORD* pdwCount) = 0;                           // 7
  virtual HRESULT STDMETHODCALLTYPE GetFieldDescriptorAt(DWORD dwIndex,
                                                         CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault,
                                                       BOOL* pbAutoLogonWithDefault) = 0;                       // 9
  virtual HRESULT STDMETHODCALLTYPE GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential** ppcpc) = 0;  // 10

 protected:
  ~ICredentialProvider() = default;
};

// One tile.
struct ICredentialProviderCredential : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderCredentialEvents* pcpce) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE UnAdvise() = 0;                                          // 4
  virtual HRESULT STDMETHODCALLTYPE SetSelected(BOOL* pbAutoLogon) = 0;                      // 5
  virtual HRESULT STDMETHODCALLTYPE SetDeselected() = 0;                                     // 6
  virtual HRESULT STDMETHODCALLTYPE GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                                                  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) = 0;     // 7
  virtual HRESULT STDMETHODCALLTYPE GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) = 0;                          // 8
  virtual HRESULT STDMETHODCALLTYPE GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) = 0;                        // 9
  virtual HRESULT STDMETHODCALLTYPE GetCheckboxValue(DWORD dwFieldID, BOOL* pbChecked, LPWSTR* ppszLabel) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) = 0;            // 11
  virtual HRESULT STDMETHODCALLTYPE GetComboBoxValueCount(DWORD dwFieldID, DWORD* pcItems,
                                                          DWORD* pdwSelectedItem) = 0;                        // 12
  virtual HRESULT STDMETHODCALLTYPE GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR* ppszItem) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE SetStringValue(DWORD dwFieldID, LPCWSTR psz) = 0;                         // 14
  virtual HRESULT STDMETHODCALLTYPE SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) = 0;                     // 15
  virtual HRESULT STDMETHODCALLTYPE SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) = 0;      // 16
  virtual HRESULT STDMETHODCALLTYPE CommandLinkClicked(DWORD dwFieldID) = 0;                                  // 17
  virtual HRESULT STDMETHODCALLTYPE GetSerialization(                                                         // 18
      CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr, CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs,
      LPWSTR* ppszOptionalStatusText, CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus,
                                                 LPWSTR* ppszOptionalStatusText,
                                                 CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) = 0;  // 19

 protected:
  ~ICredentialProviderCredential() = default;
};

// A tile that belongs to one Windows user.
struct ICredentialProviderCredential2 : public ICredentialProviderCredential {
  virtual HRESULT STDMETHODCALLTYPE GetUserSid(LPWSTR* sid) = 0;  // 20

 protected:
  ~ICredentialProviderCredential2() = default;
};

struct ICredentialProviderCredentialWithFieldOptions : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFieldOptions(DWORD fieldID,
                                                    CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS* options) = 0;  // 3

 protected:
  ~ICredentialProviderCredentialWithFieldOptions() = default;
};

// LogonUI's sink for a tile: field changes made outside LogonUI's own calls.
struct ICredentialProviderCredentialEvents : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                  CREDENTIAL_PROVIDER_FIELD_STATE cpfs) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(                                 // 4
      ICredentialProviderCredential* pcpc, DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                   LPCWSTR psz) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                     BOOL bChecked, LPCWSTR pszLabel) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                   HBITMAP hbmp) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                                 DWORD dwSelectedItem) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                            DWORD dwItem) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                            LPCWSTR pszItem) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                         DWORD dwAdjacentTo) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND* phwndOwner) = 0;        // 12

 protected:
  ~ICredentialProviderCredentialEvents() = default;
};

struct ICredentialProviderCredentialEvents2 : public ICredentialProviderCredentialEvents {
  virtual HRESULT STDMETHODCALLTYPE BeginFieldUpdates() = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE EndFieldUpdates() = 0;    // 14
  virtual HRESULT STDMETHODCALLTYPE SetFieldOptions(ICredentialProviderCredential* credential, DWORD fieldID,
                                                    CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS options) = 0;  // 15

 protected:
  ~ICredentialProviderCredentialEvents2() = default;
};

#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif

// {D27C3481-5A1C-45B2-8AAA-C20EBBE8229E}
inline constexpr IID IID_ICredentialProvider = {
    0xD27C3481, 0x5A1C, 0x45B2, {0x8A, 0xAA, 0xC2, 0x0E, 0xBB, 0xE8, 0x22, 0x9E}};
// {095C1484-1C0C-4388-9C6D-500E61BF84BD}
inline constexpr IID IID_ICredentialProviderSetUserArray = {
    0x095C1484, 0x1C0C, 0x4388, {0x9C, 0x6D, 0x50, 0x0E, 0x61, 0xBF, 0x84, 0xBD}};
// {90C119AE-0F18-4520-A1F1-114366A40FE8}
inline constexpr IID IID_ICredentialProviderUserArray = {
    0x90C119AE, 0x0F18, 0x4520, {0xA1, 0xF1, 0x11, 0x43, 0x66, 0xA4, 0x0F, 0xE8}};
// {13793285-3EA6-40FD-B420-15F47DA41FBB}
inline constexpr IID IID_ICredentialProviderUser = {
    0x13793285, 0x3EA6, 0x40FD, {0xB4, 0x20, 0x15, 0xF4, 0x7D, 0xA4, 0x1F, 0xBB}};
// {34201E5A-A787-41A3-A5A4-BD6DCF2A854E}
inline constexpr IID IID_ICredentialProviderEvents = {
    0x34201E5A, 0xA787, 0x41A3, {0xA5, 0xA4, 0xBD, 0x6D, 0xCF, 0x2A, 0x85, 0x4E}};
// {63913A93-40C1-481A-818D-4072FF8C70CC}
inline constexpr IID IID_ICredentialProviderCredential = {
    0x63913A93, 0x40C1, 0x481A, {0x81, 0x8D, 0x40, 0x72, 0xFF, 0x8C, 0x70, 0xCC}};
// {FD672C54-40EA-4D6E-9B49-CFB1A7507BD7}
inline constexpr IID IID_ICredentialProviderCredential2 = {
    0xFD672C54, 0x40EA, 0x4D6E, {0x9B, 0x49, 0xCF, 0xB1, 0xA7, 0x50, 0x7B, 0xD7}};
// {DBC6FB30-C843-49E3-A645-573E6F39446A}
inline constexpr IID IID_ICredentialProviderCredentialWithFieldOptions = {
    0xDBC6FB30, 0xC843, 0x49E3, {0xA6, 0x45, 0x57, 0x3E, 0x6F, 0x39, 0x44, 0x6A}};
// {FA6FA76B-66B7-4B11-95F1-86171118E816}
inline constexpr IID IID_ICredentialProviderCredentialEvents = {
    0xFA6FA76B, 0x66B7, 0x4B11, {0x95, 0xF1, 0x86, 0x17, 0x11, 0x18, 0xE8, 0x16}};
// {B53C00B6-9922-4B78-B1F4-DDFE774DC39B}
inline constexpr IID IID_ICredentialProviderCredentialEvents2 = {
    0xB53C00B6, 0x9922, 0x4B78, {0xB1, 0xF4, 0xDD, 0xFE, 0x77, 0x4D, 0xC3, 0x9B}};

// Windows' own password providers (the current one, and the one of older Windows versions).
// {60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}
inline constexpr CLSID CLSID_PasswordCredentialProvider = {
    0x60B78E88, 0xEAD8, 0x445C, {0x9C, 0xFD, 0x0B, 0x87, 0xF7, 0x4E, 0xA6, 0xCD}};
// {6F45DC1E-5384-457A-BC13-2CD81B0D28ED}
inline constexpr CLSID CLSID_V1PasswordCredentialProvider = {
    0x6F45DC1E, 0x5384, 0x457A, {0xBC, 0x13, 0x2C, 0xD8, 0x1B, 0x0D, 0x28, 0xED}};

// The account provider of local Windows accounts (ICredentialProviderUser::GetProviderID).
// {A198529B-730F-4089-B646-A12557F5665E}
inline constexpr GUID Identity_LocalUserProvider = {
    0xA198529B, 0x730F, 0x4089, {0xB6, 0x46, 0xA1, 0x25, 0x57, 0xF5, 0x66, 0x5E}};

#if !defined(_WIN32)  // Windows: <shlguid.h>
// Field type GUIDs that place a field as the provider's logo or its label.
// {2D837775-F6CD-464E-A745-482FD0B47493}
inline constexpr GUID CPFG_CREDENTIAL_PROVIDER_LOGO = {
    0x2D837775, 0xF6CD, 0x464E, {0xA7, 0x45, 0x48, 0x2F, 0xD0, 0xB4, 0x74, 0x93}};
// {286BBFF3-BAD4-438F-B007-79B7267C3D48}
inline constexpr GUID CPFG_CREDENTIAL_PROVIDER_LABEL = {
    0x286BBFF3, 0xBAD4, 0x438F, {0xB0, 0x07, 0x79, 0xB7, 0x26, 0x7C, 0x3D, 0x48}};
#endif

static_assert(sizeof(CREDENTIAL_PROVIDER_USAGE_SCENARIO) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_FIELD_TYPE) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR) == (sizeof(void*) == 8 ? 32 : 28));
static_assert(sizeof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION) == (sizeof(void*) == 8 ? 32 : 28));
