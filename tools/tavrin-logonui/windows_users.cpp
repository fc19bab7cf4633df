#include "windows_users.h"

#include <new>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"
#include "platform/winapi/windows_text.h"

namespace tavrin::logonui {

namespace {

HRESULT CopyText(const WideString& text, LPWSTR* out) { return SHStrDupW(AsWindowsText(text), out); }

// One Windows user.
class HostUser final : public RefCounted<ICredentialProviderUser> {
 public:
  explicit HostUser(WindowsUserSpec spec) : spec_(std::move(spec)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_ICredentialProviderUser, QiOffset<ICredentialProviderUser>(this)}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE GetSid(LPWSTR* sid) override {
    if (sid == nullptr) return E_POINTER;
    return CopyText(spec_.sid, sid);
  }

  HRESULT STDMETHODCALLTYPE GetProviderID(GUID* providerID) override {
    if (providerID == nullptr) return E_POINTER;
    *providerID = spec_.online ? kOnlineUserProviderId : Identity_LocalUserProvider;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* stringValue) override {
    if (stringValue == nullptr) return E_POINTER;
    *stringValue = nullptr;
    if (SamePropertyKey(key, PKEY_Identity_UserName)) return CopyText(spec_.name, stringValue);
    if (SamePropertyKey(key, PKEY_Identity_DisplayName)) return CopyText(spec_.displayName, stringValue);
    if (SamePropertyKey(key, PKEY_Identity_QualifiedUserName)) return CopyText(spec_.qualifiedName, stringValue);
    return E_INVALIDARG;
  }

  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY /*key*/, PROPVARIANT* /*value*/) override {
    // Property variants are not part of the stand-in's surface.
    return E_NOTIMPL;
  }

 private:
  ~HostUser() override = default;

  WindowsUserSpec spec_;
};

class HostUserArray final : public RefCounted<ICredentialProviderUserArray> {
 public:
  HostUserArray() = default;

  bool Add(const WindowsUserSpec& spec) {
    ComPtr<HostUser> user = ComPtr<HostUser>::Attach(new (std::nothrow) HostUser(spec));
    if (user == nullptr) return false;
    users_.push_back(std::move(user));
    return true;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_ICredentialProviderUserArray, QiOffset<ICredentialProviderUserArray>(this)},
                           {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE SetProviderFilter(REFGUID /*guidProviderToFilterTo*/) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetAccountOptions(CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS* options) override {
    if (options == nullptr) return E_POINTER;
    *options = CPAO_NONE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* userCount) override {
    if (userCount == nullptr) return E_POINTER;
    *userCount = static_cast<DWORD>(users_.size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAt(DWORD userIndex, ICredentialProviderUser** user) override {
    if (user == nullptr) return E_POINTER;
    *user = nullptr;
    if (userIndex >= users_.size()) return E_INVALIDARG;
    users_[userIndex]->AddRef();
    *user = users_[userIndex].Get();
    return S_OK;
  }

 private:
  ~HostUserArray() override = default;

  std::vector<ComPtr<HostUser>> users_;
};

}  // namespace

ICredentialProviderUserArray* MakeUserArray(const std::vector<WindowsUserSpec>& users) {
  ComPtr<HostUserArray> array = ComPtr<HostUserArray>::Attach(new (std::nothrow) HostUserArray());
  if (array == nullptr) return nullptr;
  for (const auto& spec : users) {
    if (!array->Add(spec)) return nullptr;
  }
  return array.Detach();
}

}  // namespace tavrin::logonui
