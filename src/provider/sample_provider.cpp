#include "provider/sample_provider.h"

#include <new>
#include <utility>

#include "module/com_call.h"
#include "module/module_lock.h"
#include "platform/com/com_api.h"
#include "platform/com/system_api.h"
#include "platform/com/windows_text.h"
#include "provider/server_host_settings.h"
#include "store/credential_store.h"
#include "tile/field_table.h"
#include "tile/sample_credential.h"

namespace tavrin {

namespace {

// Exact and case-sensitive, as lstrcmpW compares.
bool SameText(PCWSTR text, const WideString& expected) { return text != nullptr && ToWideString(text) == expected; }

}  // namespace

CSampleProvider::CSampleProvider() noexcept { IncrementModuleLock(); }

CSampleProvider::~CSampleProvider() {
  if (credential_ != nullptr) credential_->Release();
  credential_ = nullptr;
  if (userArray_ != nullptr) userArray_->Release();
  userArray_ = nullptr;
  ICredentialProviderEvents* sink = nullptr;
  try {
    const auto guard = LockHandOff();
    sink = std::exchange(events_, nullptr);
  } catch (...) {
    sink = std::exchange(events_, nullptr);
  }
  if (sink != nullptr) sink->Release();
  if (serverHost_) {
    try {
      serverHost_->StopServers();
    } catch (...) {
      // The host's own destructor stops what still runs.
    }
    // The host's reference goes with the host; this destruction is already under way.
    hostHoldsReference_ = false;
    serverHost_.reset();  // destroys the store and wipes the password
  }
  DecrementModuleLock();
}

std::unique_lock<std::mutex> CSampleProvider::LockHandOff() {
  if (!serverHost_) return std::unique_lock<std::mutex>();
  return std::unique_lock<std::mutex>(serverHost_->handOffLock);
}

HRESULT CSampleProvider::QueryInterface(REFIID riid, void** ppv) {
  const QITAB table[] = {
      {&IID_ICredentialProvider, QiOffset<ICredentialProvider>(this)},
      {&IID_ICredentialProviderSetUserArray, QiOffset<ICredentialProviderSetUserArray>(this)},
      {nullptr, 0},
  };
  return QISearch(this, table, riid, ppv);
}

ULONG CSampleProvider::AddRef() { return ++referenceCount_; }

ULONG CSampleProvider::Release() {
  const ULONG count = --referenceCount_;
  if (count == 0) delete this;
  return count;
}

void CSampleProvider::ReleaseHostReferenceForTesting() noexcept {
  if (!hostHoldsReference_) return;
  hostHoldsReference_ = false;
  Release();
}

HRESULT CSampleProvider::SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD /*flags*/) {
  switch (scenario) {
    case CPUS_LOGON:
    case CPUS_UNLOCK_WORKSTATION:
      break;
    case CPUS_CHANGE_PASSWORD:
    case CPUS_CREDUI:
      return E_NOTIMPL;
    default:
      return E_INVALIDARG;
  }
  usageScenario_ = scenario;
  if (serverHost_) return S_OK;  // Advise starts the servers again when they were stopped
  return GuardComCall([&] {
    const ServerHostSettings settings = CurrentServerHostSettings();
    auto store = std::make_unique<CredentialStore>(settings.storeFolder);
    serverHost_ = std::make_unique<ServerHost>(this, std::move(store), settings.procedures);
    ++referenceCount_;  // the host's own reference, given back only in the destruction
    hostHoldsReference_ = true;
    serverHost_->StartServers();
    return S_OK;
  });
}

HRESULT CSampleProvider::SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* /*serialization*/) {
  return E_NOTIMPL;
}

HRESULT CSampleProvider::Advise(ICredentialProviderEvents* events, UINT_PTR adviseContext) {
  return GuardComCall([&] {
    ICredentialProviderEvents* released = nullptr;
    {
      const auto guard = LockHandOff();
      released = std::exchange(events_, events);
      adviseContext_ = adviseContext;
      if (events != nullptr) events->AddRef();
    }
    if (released != nullptr) released->Release();
    if (serverHost_) serverHost_->StartServers();
    return S_OK;
  });
}

HRESULT CSampleProvider::UnAdvise() {
  // Only this thread writes the sink, so it may read it without the lock.
  if (events_ == nullptr) return S_OK;
  return GuardComCall([&] {
    if (serverHost_) serverHost_->StopServers();
    ICredentialProviderEvents* released = nullptr;
    {
      const auto guard = LockHandOff();
      released = std::exchange(events_, nullptr);
      adviseContext_ = 0;
    }
    if (released != nullptr) released->Release();
    return S_OK;
  });
}

HRESULT CSampleProvider::GetFieldDescriptorCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = kTileFieldCount;
  return S_OK;
}

HRESULT CSampleProvider::GetFieldDescriptorAt(DWORD index, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  *descriptor = nullptr;
  if (index >= kTileFieldCount) return E_INVALIDARG;
  auto* copy =
      static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(CoTaskMemAlloc(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = CopyFieldDescriptor(index, *copy);
  if (FAILED(hr)) {
    CoTaskMemFree(copy);
    return hr;
  }
  *descriptor = copy;
  return S_OK;
}

LONG CSampleProvider::FindMatchingUser(const WideString& userName) noexcept {
  DWORD users = 0;
  if (userArray_ == nullptr || FAILED(userArray_->GetCount(&users))) return -1;
  for (DWORD index = 0; index < users; ++index) {
    ICredentialProviderUser* user = nullptr;
    if (FAILED(userArray_->GetAt(index, &user)) || user == nullptr) continue;
    PWSTR name = nullptr;
    PWSTR displayName = nullptr;
    // A user whose names cannot both be read is skipped.
    const bool read = SUCCEEDED(user->GetStringValue(PKEY_Identity_UserName, &name)) &&
                      SUCCEEDED(user->GetStringValue(PKEY_Identity_DisplayName, &displayName));
    bool matches = false;
    try {
      matches = read && (SameText(name, userName) || SameText(displayName, userName));
    } catch (...) {
      matches = false;
    }
    CoTaskMemFree(name);
    CoTaskMemFree(displayName);
    user->Release();
    if (matches) return static_cast<LONG>(index);
  }
  return -1;
}

HRESULT CSampleProvider::RebuildCredential(bool credentialsReady) noexcept {
  auto* tile = new (std::nothrow) CSampleCredential;
  if (tile == nullptr) return E_OUTOFMEMORY;
  ServerHost* host = serverHost_.get();
  HRESULT hr = E_UNEXPECTED;
  if (!credentialsReady || host == nullptr) {
    hr = tile->InitializeForUser(usageScenario_, nullptr, host);
  } else {
    PCWSTR userName = host->userName ? AsWindowsText(*host->userName) : TAVRIN_WIDE("");
    if (host->domain) {
      hr = tile->InitializeForAccount(usageScenario_, userName, AsWindowsText(*host->domain), host);
    } else if (userArray_ != nullptr) {
      // A user array without a match always has the domain set above, unless the computer name
      // could not be read: then there is no user to build for.
      ICredentialProviderUser* user = nullptr;
      if (matchedUserIndex_ >= 0) hr = userArray_->GetAt(static_cast<DWORD>(matchedUserIndex_), &user);
      if (SUCCEEDED(hr) && user == nullptr) hr = E_UNEXPECTED;
      if (SUCCEEDED(hr)) hr = tile->InitializeForUser(usageScenario_, user, host);
      if (user != nullptr) user->Release();
    } else {
      hr = tile->InitializeForAccount(usageScenario_, userName, nullptr, host);
    }
  }
  if (FAILED(hr)) {
    tile->Release();
    return hr;
  }
  credential_ = tile;
  return S_OK;
}

HRESULT CSampleProvider::GetCredentialCount(DWORD* count, DWORD* defaultIndex, BOOL* autoLogonWithDefault) {
  if (count != nullptr) *count = 1;
  if (defaultIndex != nullptr) *defaultIndex = CREDENTIAL_PROVIDER_NO_DEFAULT;
  if (autoLogonWithDefault != nullptr) *autoLogonWithDefault = FALSE;
  if (count == nullptr || defaultIndex == nullptr || autoLogonWithDefault == nullptr) return E_POINTER;

  // The tile's rebuild is not reported: LogonUI gets one tile, and GetCredentialAt fails when it
  // could not be made.
  GuardComCall([&] {
    // Held through the rebuild, which copies the account texts: a hand-off never replaces them
    // half-way through.
    const auto guard = LockHandOff();
    const bool credentialsReady = serverHost_ && serverHost_->credentialsReady != 0;
    matchedUserIndex_ = 0;
    if (credentialsReady) {
      *defaultIndex = 0;
      *autoLogonWithDefault = TRUE;
      if (userArray_ != nullptr) {
        matchedUserIndex_ = FindMatchingUser(serverHost_->userName.value_or(WideString()));
        if (matchedUserIndex_ < 0 && !serverHost_->domain) {
          // No Windows user has the name: it is an account of this computer.
          WCHAR computerName[MAX_COMPUTERNAME_LENGTH + 1] = {};
          DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
          if (GetComputerNameW(computerName, &size)) serverHost_->domain = ToWideString(computerName);
        }
      }
    }
    if (credential_ != nullptr) credential_->Release();
    credential_ = nullptr;
    return RebuildCredential(credentialsReady);
  });
  return S_OK;
}

HRESULT CSampleProvider::GetCredentialAt(DWORD index, ICredentialProviderCredential** credential) {
  if (credential == nullptr) return E_POINTER;
  *credential = nullptr;
  if (index != 0) return E_INVALIDARG;
  // No tile: none was enumerated yet, or its rebuild failed.
  if (credential_ == nullptr) return E_UNEXPECTED;
  return credential_->QueryInterface(IID_ICredentialProviderCredential, reinterpret_cast<void**>(credential));
}

HRESULT CSampleProvider::SetUserArray(ICredentialProviderUserArray* users) {
  if (users != nullptr) users->AddRef();
  if (userArray_ != nullptr) userArray_->Release();
  userArray_ = users;
  return S_OK;
}

void CSampleProvider::NotifyCredentialsChanged() {
  try {
    ICredentialProviderEvents* sink = nullptr;
    UINT_PTR context = 0;
    {
      const auto guard = LockHandOff();
      sink = events_;
      context = adviseContext_;
      // Keeps the sink alive past the lock, should LogonUI's thread un-advise meanwhile.
      if (sink != nullptr) sink->AddRef();
    }
    if (sink != nullptr) {
      sink->CredentialsChanged(context);
      sink->Release();
    }
  } catch (...) {
    // Only the lock can throw here, before the sink was touched.
  }
}

}  // namespace tavrin
