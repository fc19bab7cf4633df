// A small credential provider module for testing the LogonUI stand-in on its own: it exports
// DllGetClassObject and DllCanUnloadNow, holds ports 4009 (TCP and UDP) while advised as the real
// module's servers do, and hands over one account from a thread of its own, as an unlock would:
// FAKE_PROVIDER_HANDOFF_MS after the first enumeration (default 200; "never" for none). Its tile
// shows the user array it was given, and its password box holds a text the host must never show.
// It says on standard error which calls it received.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/build_settings.h"
#include "logon/negotiate_package.h"
#include "logon/protected_password.h"
#include "logon/unlock_logon.h"
#include "platform/com/com_api.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "platform/com/ref_counted.h"
#include "platform/winapi/windows_text.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> liveObjects{0};

void Say(const std::string& text) {
  std::fprintf(stderr, "fake provider: %s\n", text.c_str());
  std::fflush(stderr);
}

// LogonUI makes every provider and tile call on one thread: the one that created the provider.
std::thread::id logonUiThread;

void CheckThread(const char* call) {
  if (std::this_thread::get_id() != logonUiThread) Say(std::string(call) + " called on another thread");
}

struct FieldRow {
  CREDENTIAL_PROVIDER_FIELD_TYPE type;
  const char16_t* label;
  CREDENTIAL_PROVIDER_FIELD_STATE state;
};
constexpr FieldRow kFields[] = {
    {CPFT_TILE_IMAGE, u"Image", CPFS_DISPLAY_IN_BOTH},
    {CPFT_LARGE_TEXT, u"Title", CPFS_DISPLAY_IN_BOTH},
    {CPFT_SMALL_TEXT, u"Users", CPFS_DISPLAY_IN_SELECTED_TILE},
    {CPFT_PASSWORD_TEXT, u"Password", CPFS_HIDDEN},
};
constexpr DWORD kFieldCount = sizeof kFields / sizeof kFields[0];

// Holds the two ports, as the real servers' sockets do.
class Ports {
 public:
  bool Open() {
    tcp_ = Bound(SOCK_STREAM);
    udp_ = Bound(SOCK_DGRAM);
    return tcp_ >= 0 && udp_ >= 0 && ::listen(tcp_, 1) == 0;
  }
  void Close() {
    if (tcp_ >= 0) ::close(tcp_);
    if (udp_ >= 0) ::close(udp_);
    tcp_ = udp_ = -1;
  }

 private:
  static int Bound(int type) {
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4009);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  int tcp_ = -1;
  int udp_ = -1;
};

class FakeProvider;

class FakeCredential final : public tavrin::RefCounted<ICredentialProviderCredential> {
 public:
  FakeCredential(FakeProvider* provider, bool ready, std::u16string users);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_ICredentialProviderCredential, tavrin::QiOffset<ICredentialProviderCredential>(this)},
                           {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderCredentialEvents* events) override {
    CheckThread("Advise");
    return events->QueryInterface(IID_ICredentialProviderCredentialEvents2, events_.ReceiveVoid());
  }
  HRESULT STDMETHODCALLTYPE UnAdvise() override {
    events_.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSelected(BOOL* autoLogon) override {
    *autoLogon = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDeselected() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFieldState(DWORD id, CREDENTIAL_PROVIDER_FIELD_STATE* state,
                                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* interactive) override {
    CheckThread("GetFieldState");
    if (id >= kFieldCount) return E_INVALIDARG;
    *state = kFields[id].state;
    *interactive = CPFIS_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStringValue(DWORD id, LPWSTR* value) override {
    CheckThread("GetStringValue");
    *value = nullptr;
    switch (id) {
      case 1:
        return SHStrDupW(ready_ ? u"Fake: account waiting" : u"Fake", value);
      case 2:
        return SHStrDupW(tavrin::AsWindowsText(users_), value);
      case 3:
        return SHStrDupW(u"hunter2", value);
      default:
        return id < kFieldCount ? SHStrDupW(nullptr, value) : E_INVALIDARG;
    }
  }
  HRESULT STDMETHODCALLTYPE GetBitmapValue(DWORD, HBITMAP* bitmap) override {
    *bitmap = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCheckboxValue(DWORD, BOOL*, LPWSTR*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE GetSubmitButtonValue(DWORD, DWORD*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE GetComboBoxValueCount(DWORD, DWORD*, DWORD*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE GetComboBoxValueAt(DWORD, DWORD, LPWSTR*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE SetStringValue(DWORD, LPCWSTR) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE SetCheckboxValue(DWORD, BOOL) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE SetComboBoxSelectedValue(DWORD, DWORD) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE CommandLinkClicked(DWORD) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                                             CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization,
                                             LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* icon) override;
  HRESULT STDMETHODCALLTYPE ReportResult(NTSTATUS status, NTSTATUS substatus, LPWSTR* statusText,
                                         CREDENTIAL_PROVIDER_STATUS_ICON* icon) override {
    *statusText = nullptr;
    *icon = CPSI_NONE;
    Say("ReportResult " + std::to_string(status) + " " + std::to_string(substatus));
    // A failed logon gets a text to show, as a provider may give one.
    if (status < 0) {
      *icon = CPSI_ERROR;
      return SHStrDupW(u"Fake: wrong password", statusText);
    }
    return S_OK;
  }

 private:
  ~FakeCredential() override {
    UnAdvise();
    --liveObjects;
  }
  FakeProvider* provider_;  // borrowed: LogonUI releases its tiles before their provider
  bool ready_;
  std::u16string users_;
  tavrin::ComPtr<ICredentialProviderCredentialEvents2> events_;
};

class FakeProvider final : public tavrin::RefCounted<ICredentialProvider, ICredentialProviderSetUserArray> {
 public:
  FakeProvider() {
    logonUiThread = std::this_thread::get_id();
    ++liveObjects;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {
        {&IID_ICredentialProvider, tavrin::QiOffset<ICredentialProvider>(this)},
        {&IID_ICredentialProviderSetUserArray, tavrin::QiOffset<ICredentialProviderSetUserArray>(this)},
        {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD) override {
    CheckThread("SetUsageScenario");
    Say("SetUsageScenario " + std::to_string(scenario));
    if (scenario != CPUS_LOGON && scenario != CPUS_UNLOCK_WORKSTATION) return E_NOTIMPL;
    scenario_ = scenario;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderEvents* events, UINT_PTR context) override {
    CheckThread("Advise");
    Say("Advise");
    if (!ports_.Open()) Say("ports 4009 are taken");
    {
      std::lock_guard<std::mutex> guard(lock_);
      events_ = tavrin::ComPtr<ICredentialProviderEvents>::Share(events);
      context_ = context;
      stopping_ = false;
    }
    handOff_ = std::thread([this] { HandOffLater(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnAdvise() override {
    Say("UnAdvise");
    CheckThread("UnAdvise");
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (handOff_.joinable()) handOff_.join();
    ports_.Close();
    std::lock_guard<std::mutex> guard(lock_);
    events_.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorCount(DWORD* count) override {
    *count = kFieldCount;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorAt(DWORD index, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** out) override {
    CheckThread("GetFieldDescriptorAt");
    *out = nullptr;
    if (index >= kFieldCount) return E_INVALIDARG;
    auto* descriptor = static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(CoTaskMemAlloc(sizeof **out));
    *descriptor = CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR{index, kFields[index].type, nullptr, {}};
    SHStrDupW(kFields[index].label, &descriptor->pszLabel);
    *out = descriptor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCredentialCount(DWORD* count, DWORD* defaultIndex, BOOL* autoLogon) override {
    CheckThread("GetCredentialCount");
    bool ready = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ready = ready_;
      enumerated_ = true;
    }
    wake_.notify_all();
    *count = 1;
    *defaultIndex = ready ? 0 : CREDENTIAL_PROVIDER_NO_DEFAULT;
    *autoLogon = ready ? TRUE : FALSE;
    credential_.Reset(new (std::nothrow) FakeCredential(this, ready, UserSummary()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCredentialAt(DWORD index, ICredentialProviderCredential** out) override {
    CheckThread("GetCredentialAt");
    *out = nullptr;
    if (index != 0 || credential_ == nullptr) return E_INVALIDARG;
    return credential_->QueryInterface(IID_ICredentialProviderCredential, reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE SetUserArray(ICredentialProviderUserArray* users) override {
    CheckThread("SetUserArray");
    users_ = tavrin::ComPtr<ICredentialProviderUserArray>::Share(users);
    return S_OK;
  }

  // Called by the tile: the hand-off is used once, then LogonUI is asked to enumerate again.
  HRESULT Serialize(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization) {
    PWSTR password = nullptr;
    HRESULT hr = tavrin::CopyPasswordProtected(u"secret", &password);
    KERB_INTERACTIVE_UNLOCK_LOGON logon{};
    if (SUCCEEDED(hr)) hr = tavrin::BuildUnlockLogon(u"CORP", u"bob", password, scenario_, &logon);
    if (SUCCEEDED(hr)) {
      hr = tavrin::PackUnlockLogon(logon, tavrin::kNativeLogonLayout, &serialization->rgbSerialization,
                                   &serialization->cbSerialization);
    }
    if (SUCCEEDED(hr)) hr = tavrin::FindNegotiatePackage(&serialization->ulAuthenticationPackage);
    if (SUCCEEDED(hr)) serialization->clsidCredentialProvider = tavrin::kProviderClassId;
    CoTaskMemFree(password);
    tavrin::ComPtr<ICredentialProviderEvents> events;
    UINT_PTR context = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ready_ = false;
      events = tavrin::ComPtr<ICredentialProviderEvents>::Share(events_.Get());
      context = context_;
    }
    if (events != nullptr) events->CredentialsChanged(context);
    return hr;
  }

 private:
  ~FakeProvider() override {
    credential_.Reset();
    users_.Reset();
    --liveObjects;
  }

  std::u16string UserSummary() const {
    std::u16string summary;
    DWORD count = 0;
    if (users_ == nullptr || FAILED(users_->GetCount(&count))) return u"no users";
    for (DWORD i = 0; i < count; ++i) {
      tavrin::ComPtr<ICredentialProviderUser> user;
      if (FAILED(users_->GetAt(i, user.Receive()))) continue;
      GUID provider{};
      LPWSTR qualified = nullptr;
      user->GetProviderID(&provider);
      user->GetStringValue(PKEY_Identity_QualifiedUserName, &qualified);
      if (!summary.empty()) summary += u" ";
      summary += tavrin::ToWideString(qualified);
      summary += IsEqualGUID(provider, Identity_LocalUserProvider) ? u"(local)" : u"(online)";
      CoTaskMemFree(qualified);
    }
    return summary;
  }

  void HandOffLater() {
    const char* setting = std::getenv("FAKE_PROVIDER_HANDOFF_MS");
    if (setting != nullptr && std::string(setting) == "never") return;
    const int delay = setting != nullptr ? std::atoi(setting) : 200;
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [this] { return enumerated_ || stopping_; });
    if (wake_.wait_for(guard, std::chrono::milliseconds(delay), [this] { return stopping_; })) return;
    ready_ = true;
    const auto events = tavrin::ComPtr<ICredentialProviderEvents>::Share(events_.Get());
    const UINT_PTR context = context_;
    guard.unlock();
    events->CredentialsChanged(context);
  }

  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario_ = CPUS_LOGON;
  tavrin::ComPtr<FakeCredential> credential_;
  tavrin::ComPtr<ICredentialProviderUserArray> users_;
  Ports ports_;
  std::mutex lock_;
  std::condition_variable wake_;
  tavrin::ComPtr<ICredentialProviderEvents> events_;
  UINT_PTR context_ = 0;
  bool ready_ = false;
  bool enumerated_ = false;
  bool stopping_ = false;
  std::thread handOff_;
};

FakeCredential::FakeCredential(FakeProvider* provider, bool ready, std::u16string users)
    : provider_(provider), ready_(ready), users_(std::move(users)) {
  ++liveObjects;
}

HRESULT FakeCredential::GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                                         CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization,
                                         LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* icon) {
  *response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  *serialization = CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION{};
  *statusText = nullptr;
  *icon = CPSI_NONE;
  CheckThread("GetSerialization");
  Say("GetSerialization");
  const HRESULT hr = provider_->Serialize(serialization);
  if (SUCCEEDED(hr)) *response = CPGSR_RETURN_CREDENTIAL_FINISHED;
  return hr;
}

}  // namespace

FAKE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (!IsEqualCLSID(clsid, tavrin::kProviderClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  const auto factory = tavrin::ComPtr<tavrin::ClassFactoryOf<FakeProvider>>::Attach(
      new (std::nothrow) tavrin::ClassFactoryOf<FakeProvider>());
  if (factory == nullptr) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

FAKE_EXPORT HRESULT DllCanUnloadNow() {
  const bool unload = liveObjects.load() == 0;
  Say(unload ? "DllCanUnloadNow yes" : "DllCanUnloadNow no");
  return unload ? S_OK : S_FALSE;
}
