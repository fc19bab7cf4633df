#pragma once
// LogonUI's side of the credential-provider surface, as the provider and tile tests drive it: the
// users it offers, its event sinks, and Windows' password provider that provider creation probes.
// Every object lives in the test and counts its references atomically (a server thread may hold
// the provider's sink), and none deletes itself.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_api.h"
#include "platform/com/credential_provider.h"
#include "platform/winapi/windows_text.h"
#include "provider/server_host.h"
#include "support/hand_off_lock.h"

namespace tavrin::testing {

#define TAVRIN_FAKE_REFERENCES                                        \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }  \
  ULONG STDMETHODCALLTYPE Release() override { return --references; } \
  std::atomic<ULONG> references { 1 }

// LogonUI's sink for the provider: counts CredentialsChanged and notes whether each arrived while
// the hand-off lock was free.
class FakeProviderEvents final : public ICredentialProviderEvents {
 public:
  virtual ~FakeProviderEvents() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_ICredentialProviderEvents, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  TAVRIN_FAKE_REFERENCES;
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR context) override {
    AccountHandOff* watched = handOff.load();
    if (watched != nullptr && HandOffLockIsFree(*watched)) callsOutsideLock.fetch_add(1);
    lastContext.store(context);
    calls.fetch_add(1);
    return S_OK;
  }

  // The provider's hand-off, which lives as long as any server thread that may call here; the
  // ServerHost itself may be gone first.
  std::atomic<AccountHandOff*> handOff{nullptr};
  std::atomic<int> calls{0};
  std::atomic<int> callsOutsideLock{0};
  std::atomic<UINT_PTR> lastContext{0};
};

// LogonUI's sink for a tile: records the SetFieldString calls, which may come from a thread of
// the module's (the identity's generation); read them there through Strings().
class FakeCredentialEvents final : public ICredentialProviderCredentialEvents2 {
 public:
  explicit FakeCredentialEvents(bool secondVersion = true) : secondVersion_(secondVersion) {}
  virtual ~FakeCredentialEvents() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB first[] = {{&IID_ICredentialProviderCredentialEvents, 0}, {nullptr, 0}};
    const QITAB both[] = {
        {&IID_ICredentialProviderCredentialEvents2, 0}, {&IID_ICredentialProviderCredentialEvents, 0}, {nullptr, 0}};
    return QISearch(this, secondVersion_ ? both : first, riid, ppv);
  }
  TAVRIN_FAKE_REFERENCES;
  HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential*, DWORD,
                                          CREDENTIAL_PROVIDER_FIELD_STATE) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                                     CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential* tile, DWORD id, LPCWSTR text) override {
    const std::lock_guard<std::mutex> guard(lock_);
    fieldStrings.emplace_back(id, ToWideString(text));
    lastTile = tile;
    return S_OK;
  }
  std::vector<std::pair<DWORD, WideString>> Strings() {
    const std::lock_guard<std::mutex> guard(lock_);
    return fieldStrings;
  }
  HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND* window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginFieldUpdates() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFieldUpdates() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFieldOptions(ICredentialProviderCredential*, DWORD,
                                            CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) override {
    return S_OK;
  }

  std::vector<std::pair<DWORD, WideString>> fieldStrings;
  ICredentialProviderCredential* lastTile = nullptr;

 private:
  bool secondVersion_;
  std::mutex lock_;
};

// A Windows user as LogonUI offers it. A property left empty in failing reads as failing.
struct FakeUserTexts {
  WideString userName;
  WideString displayName;
  WideString qualifiedName;
  WideString sid;
  bool local = true;  // the local-account provider; else an online (Microsoft) account
  bool displayNameFails = false;
};

// {D7F9888F-E3FC-49B0-9EA6-A85B5F392A4F}: the provider of Microsoft accounts, as a non-local one.
inline constexpr GUID kOnlineAccountProvider = {
    0xD7F9888F, 0xE3FC, 0x49B0, {0x9E, 0xA6, 0xA8, 0x5B, 0x5F, 0x39, 0x2A, 0x4F}};

class FakeUser final : public ICredentialProviderUser {
 public:
  explicit FakeUser(FakeUserTexts texts) : texts_(std::move(texts)) {}
  virtual ~FakeUser() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_ICredentialProviderUser, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  TAVRIN_FAKE_REFERENCES;
  HRESULT STDMETHODCALLTYPE GetSid(LPWSTR* sid) override { return SHStrDupW(AsWindowsText(texts_.sid), sid); }
  HRESULT STDMETHODCALLTYPE GetProviderID(GUID* providerId) override {
    *providerId = texts_.local ? Identity_LocalUserProvider : kOnlineAccountProvider;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* value) override {
    *value = nullptr;
    if (SamePropertyKey(key, PKEY_Identity_UserName)) return SHStrDupW(AsWindowsText(texts_.userName), value);
    if (SamePropertyKey(key, PKEY_Identity_DisplayName)) {
      if (texts_.displayNameFails) return E_FAIL;
      return SHStrDupW(AsWindowsText(texts_.displayName), value);
    }
    if (SamePropertyKey(key, PKEY_Identity_QualifiedUserName)) {
      return SHStrDupW(AsWindowsText(texts_.qualifiedName), value);
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }

 private:
  FakeUserTexts texts_;
};

class FakeUserArray final : public ICredentialProviderUserArray {
 public:
  explicit FakeUserArray(const std::vector<FakeUserTexts>& users) {
    for (const auto& texts : users) users_.push_back(std::make_unique<FakeUser>(texts));
  }
  virtual ~FakeUserArray() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_ICredentialProviderUserArray, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  TAVRIN_FAKE_REFERENCES;
  HRESULT STDMETHODCALLTYPE SetProviderFilter(REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAccountOptions(CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS* options) override {
    *options = CPAO_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    *count = static_cast<DWORD>(users_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, ICredentialProviderUser** user) override {
    *user = nullptr;
    if (getAtCallsBeforeFailure == 0) return E_FAIL;
    if (getAtCallsBeforeFailure > 0) --getAtCallsBeforeFailure;
    if (index >= users_.size()) return E_INVALIDARG;
    users_[index]->AddRef();
    *user = users_[index].get();
    return S_OK;
  }

  // Each user's references: 1 when only the array holds it.
  bool UsersReleased() const {
    for (const auto& user : users_) {
      if (user->references.load() != 1) return false;
    }
    return true;
  }

  // GetAt calls that work before every later one fails; -1: none fails.
  int getAtCallsBeforeFailure = -1;

 private:
  std::vector<std::unique_ptr<FakeUser>> users_;
};

// Windows' password provider, as provider creation probes it.
class FakePasswordProvider final : public IClassFactory {
 public:
  class Instance final : public IUnknown {
   public:
    virtual ~Instance() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      const QITAB table[] = {{&IID_IUnknown, 0}, {nullptr, 0}};
      return QISearch(this, table, riid, ppv);
    }
    TAVRIN_FAKE_REFERENCES;
  };

  virtual ~FakePasswordProvider() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_IClassFactory, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  TAVRIN_FAKE_REFERENCES;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    ++created;
    return instance.QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  int created = 0;
  Instance instance;
};

#undef TAVRIN_FAKE_REFERENCES

}  // namespace tavrin::testing
