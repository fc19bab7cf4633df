#include "provider/provider.h"

#include <new>
#include <utility>
#include <vector>

#include "base/com_call.h"
#include "base/module_lock.h"
#include "base/security_events.h"
#include "certificates/tls_identity_preparation.h"
#include "logging/logger.h"
#include "platform/com/com_api.h"
#include "platform/computer_name.h"
#include "platform/test_settings.h"
#include "platform/winapi/windows_text.h"
#include "store/credential_store.h"
#include "tile/field_table.h"
#include "tile/tile.h"

namespace tavrin {

namespace {

// A problem of ReadModuleSettings ("Setting <name> in <where> is ...") as the event's two strings:
// the setting, and the rest as why.
void ReportSettingRejected(const std::string& problem) {
  const std::string prefix = "Setting ";
  std::string name;
  std::string why = problem;
  if (problem.rfind(prefix, 0) == 0) {
    const std::size_t end = problem.find(' ', prefix.size());
    if (end != std::string::npos) {
      name = problem.substr(prefix.size(), end - prefix.size());
      why = problem.substr(end + 1);
    }
  }
  ReportSecurityEvent(SecurityEvent::SettingRejected, {name, why});
}

// Exact and case-sensitive, as lstrcmpW compares.
bool SameText(PCWSTR text, const WideString& expected) { return text != nullptr && ToWideString(text) == expected; }

}  // namespace

CSampleProvider::CSampleProvider(ServerHostSettings settings) noexcept : settings_(std::move(settings)) {
  IncrementModuleLock();
  try {
    events_ = std::make_shared<ProviderEvents>();
  } catch (...) {
    events_.reset();
  }
}

CSampleProvider::~CSampleProvider() {
  credential_.Reset();
  userArray_.Reset();
  // LogonUI's sink goes first: a server thread that hands an account over from now on tells nobody.
  if (events_) {
    try {
      events_->Use(nullptr, 0);
    } catch (...) {
      // Only its lock can fail; the sink is then let go with the last holder of the events.
    }
  }
  // Tells the servers to stop and returns at once; the host's shared part goes with the last
  // server thread or tile that still holds it, which wipes the password.
  if (serverHost_) {
    try {
      serverHost_->StopServers();
    } catch (...) {
      // Only its log lines can fail; the group's own destructor stops the run all the same.
    }
  }
  serverHost_.reset();
  DecrementModuleLock();
}

HRESULT CSampleProvider::QueryInterface(REFIID riid, void** ppv) {
  const QITAB table[] = {
      {&IID_ICredentialProvider, QiOffset<ICredentialProvider>(this)},
      {&IID_ICredentialProviderSetUserArray, QiOffset<ICredentialProviderSetUserArray>(this)},
      {nullptr, 0},
  };
  return QISearch(this, table, riid, ppv);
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
  if (serverHost_) {
    usageScenario_ = scenario;
    return S_OK;  // Advise starts the servers again when they were stopped
  }
  if (!events_) return E_OUTOFMEMORY;
  return GuardComCall([&] {
    // Nothing is written before a logon or unlock screen: a credential prompt in a user's session
    // makes providers too, and what it created would be that user's.
    if (settings_.setUpFiles != nullptr) {
      const HRESULT files = settings_.setUpFiles();
      if (FAILED(files)) return files;
    }
    for (const std::string& problem : std::exchange(settingsProblems_, {})) {
      LogMain(problem, LogImportance::Security);
      ReportSettingRejected(problem);
    }
    usageScenario_ = scenario;
    // Made on a thread of its own when missing: LogonUI shows the tile meanwhile, and the servers
    // wait for it.
    if (settings_.identity) settings_.identity->Prepare();
    // A test host may make the store's limits smaller; the Windows module keeps them as built.
    auto store =
        std::make_unique<CredentialStore>(settings_.storeFolder, TestLimitSetting(TestLimit::Records, kMaxRecords),
                                          TestLimitSetting(TestLimit::AccountsPerKey, kMaxAccountsPerRecord));
    serverHost_ = std::make_unique<ServerHost>(std::shared_ptr<CredentialsReceiver>(events_), std::move(store),
                                               settings_.procedures, settings_.timings, HandOffClock{},
                                               settings_.module, settings_.pairingWindow, settings_.identity);
    PublishLogonUsers();
    serverHost_->StartServers();
    return S_OK;
  });
}

HRESULT CSampleProvider::SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* /*serialization*/) {
  return E_NOTIMPL;
}

HRESULT CSampleProvider::Advise(ICredentialProviderEvents* events, UINT_PTR adviseContext) {
  if (!events_) return E_OUTOFMEMORY;
  return GuardComCall([&] {
    events_->Use(events, adviseContext);
    advised_ = events != nullptr;
    if (serverHost_) serverHost_->StartServers();
    return S_OK;
  });
}

HRESULT CSampleProvider::UnAdvise() {
  if (!advised_) return S_OK;
  return GuardComCall([&] {
    if (serverHost_) serverHost_->StopServers();
    events_->Use(nullptr, 0);
    advised_ = false;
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
    ComPtr<ICredentialProviderUser> user;
    if (FAILED(userArray_->GetAt(index, user.Receive())) || user == nullptr) continue;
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
    if (matches) return static_cast<LONG>(index);
  }
  return -1;
}

void CSampleProvider::PublishLogonUsers() noexcept {
  if (!serverHost_) return;
  GuardComCall([&] {
    std::vector<LogonUiUser> users;
    DWORD count = 0;
    if (userArray_ != nullptr && FAILED(userArray_->GetCount(&count))) count = 0;
    for (DWORD index = 0; index < count; ++index) {
      ComPtr<ICredentialProviderUser> user;
      if (FAILED(userArray_->GetAt(index, user.Receive())) || user == nullptr) continue;
      PWSTR texts[3] = {};
      const PROPERTYKEY* keys[3] = {&PKEY_Identity_UserName, &PKEY_Identity_DisplayName,
                                    &PKEY_Identity_QualifiedUserName};
      bool read = true;
      for (int i = 0; i < 3; ++i) read = read && SUCCEEDED(user->GetStringValue(*keys[i], &texts[i])) && texts[i];
      // A user whose names cannot be read is skipped, as FindMatchingUser skips it.
      if (read) users.push_back(LogonUiUser{ToWideString(texts[0]), ToWideString(texts[1]), ToWideString(texts[2])});
      for (PWSTR text : texts) CoTaskMemFree(text);
    }
    serverHost_->HandOff().SetLogonUsers(std::move(users));
    return S_OK;
  });
}

HRESULT CSampleProvider::RebuildCredential(const HandOffSnapshot& handOff) noexcept {
  ComPtr<CSampleCredential> tile = ComPtr<CSampleCredential>::Attach(new (std::nothrow) CSampleCredential);
  if (tile == nullptr) return E_OUTOFMEMORY;
  AccountHandOff* accountHandOff = serverHost_ ? &serverHost_->HandOff() : nullptr;
  // LogonUI may release the provider before the tile, which still uses the hand-off and the window.
  if (serverHost_) tile->KeepAlive(serverHost_->SharedState());
  HRESULT hr = E_UNEXPECTED;
  if (!handOff.credentialsReady || accountHandOff == nullptr) {
    // Before the first scenario nothing makes the identity: the tile shows what the file holds.
    if (serverHost_) tile->FollowIdentity(settings_.identity.get());
    hr = tile->InitializeForUser(usageScenario_, nullptr, accountHandOff, handOff.number);
    // Only the idle tile offers pairing at the PC, and only when the setting asks for it.
    if (SUCCEEDED(hr) && serverHost_ && serverHost_->Pairing().Mode() == PairingMode::AtThePc)
      hr = tile->OfferPairing(&serverHost_->Pairing());
  } else {
    PCWSTR userName = handOff.userName ? AsWindowsText(*handOff.userName) : TAVRIN_WIDE("");
    if (handOff.domain) {
      hr = tile->InitializeForAccount(usageScenario_, userName, AsWindowsText(*handOff.domain), accountHandOff,
                                      handOff.number);
    } else if (userArray_ != nullptr) {
      // A user array without a match always has the domain set above, unless the computer name
      // could not be read: then there is no user to build for.
      ComPtr<ICredentialProviderUser> user;
      if (matchedUserIndex_ >= 0) hr = userArray_->GetAt(static_cast<DWORD>(matchedUserIndex_), user.Receive());
      if (SUCCEEDED(hr) && user == nullptr) hr = E_UNEXPECTED;
      if (SUCCEEDED(hr)) hr = tile->InitializeForUser(usageScenario_, user.Get(), accountHandOff, handOff.number);
    } else {
      hr = tile->InitializeForAccount(usageScenario_, userName, nullptr, accountHandOff, handOff.number);
    }
  }
  if (FAILED(hr)) return hr;
  credential_ = std::move(tile);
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
    // One consistent view of the hand-off: the tile packs only that hand-off's password, so an
    // account handed over meanwhile never meets this account's name.
    HandOffSnapshot handOff = serverHost_ ? serverHost_->HandOff().Snapshot() : HandOffSnapshot{};
    matchedUserIndex_ = 0;
    if (handOff.credentialsReady) {
      *defaultIndex = 0;
      *autoLogonWithDefault = TRUE;
      if (userArray_ != nullptr) {
        matchedUserIndex_ = FindMatchingUser(handOff.userName.value_or(WideString()));
        if (matchedUserIndex_ < 0 && !handOff.domain) {
          // No Windows user has the name: it is an account of this computer.
          WideString computerName;
          if (ReadComputerName(computerName)) handOff.domain = std::move(computerName);
        }
      }
    }
    credential_.Reset();
    return RebuildCredential(handOff);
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
  userArray_ = ComPtr<ICredentialProviderUserArray>::Share(users);
  PublishLogonUsers();
  return S_OK;
}

}  // namespace tavrin
