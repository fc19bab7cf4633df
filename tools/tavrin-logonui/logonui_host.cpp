#include "logonui_host.h"

#include <chrono>
#include <thread>

#include "host_system.h"
#include "platform/com/com_api.h"
#include "platform/secure_wipe.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "standin_calls.h"
#include "standin_services.h"
#include "surface_names.h"
#include "windows_users.h"

namespace tavrin::logonui {

namespace {

// A provider that was given a usage scenario stays alive after LogonUI's last release: its server
// host holds a reference until the process ends. Its address stays here, never used again, so that
// a leak checker at exit sees it (and what it holds) as the live object it is.
ICredentialProvider* volatile providerAfterRelease = nullptr;

// More fields than any tile has: a provider reporting a huge count is not followed.
constexpr DWORD kMaxFields = 64;

// Takes over a CoTaskMemAlloc text, wiping it before it is freed.
std::optional<WideString> TakeText(LPWSTR text) {
  if (text == nullptr) return std::nullopt;
  WideString copy = ToWideString(text);
  SecureWipe(text, WindowsTextLength(text) * sizeof(WCHAR));
  CoTaskMemFree(text);
  return copy;
}

}  // namespace

LogonUiHost::LogonUiHost(EventWriter& events, std::shared_ptr<HostEventQueue> queue)
    : events_(events), queue_(std::move(queue)) {}

LogonUiHost::~LogonUiHost() { Shutdown(); }

bool LogonUiHost::Start(const HostSettings& settings, std::string& error) {
  settings_ = settings;
  WatchModuleEvents(queue_);
  module_ = LoadedModule::Load(settings.modulePath, error);
  if (!module_) return false;
  // Before the module's first call: nothing of it has run yet but its DllMain.
  standIns_ = StandInForMissingCalls(module_->Handle());

  ComPtr<IClassFactory> factory;
  HRESULT hr = module_->GetClassObject()(settings.providerClassId, IID_IClassFactory, factory.ReceiveVoid());
  if (FAILED(hr)) {
    error = "DllGetClassObject failed (HRESULT " + HresultText(hr) + ")";
    return false;
  }
  hr = factory->CreateInstance(nullptr, IID_ICredentialProvider, provider_.ReceiveVoid());
  factory.Reset();
  if (FAILED(hr)) {
    error = "the class factory could not create the provider (HRESULT " + HresultText(hr) + ")";
    return false;
  }

  hr = provider_->SetUsageScenario(settings.scenario, 0);
  if (FAILED(hr)) {
    error = "the provider refused the usage scenario (HRESULT " + HresultText(hr) + ")";
    Shutdown();
    return false;
  }

  ComPtr<ICredentialProviderSetUserArray> setUserArray;
  if (SUCCEEDED(provider_->QueryInterface(IID_ICredentialProviderSetUserArray, setUserArray.ReceiveVoid()))) {
    userArray_ = ComPtr<ICredentialProviderUserArray>::Attach(MakeUserArray(settings.users));
    if (!userArray_) {
      error = "out of memory for the user array";
      Shutdown();
      return false;
    }
    setUserArray->SetUserArray(userArray_.Get());
  }

  providerEvents_ = ComPtr<ProviderEvents>::Attach(ProviderEvents::Create(queue_));
  credentialEvents_ = ComPtr<CredentialEvents>::Attach(CredentialEvents::Create());
  if (!providerEvents_ || !credentialEvents_) {
    error = "out of memory for the event sinks";
    Shutdown();
    return false;
  }
  hr = provider_->Advise(providerEvents_.Get(), ProviderEvents::kAdviseContext);
  if (FAILED(hr)) {
    error = "Advise failed (HRESULT " + HresultText(hr) + ")";
    Shutdown();
    return false;
  }
  advised_ = true;
  return true;
}

void LogonUiHost::EnumerateTile() {
  const TileView tile = ReadTile();
  events_.Tile(tile);
  if (tile.autoLogon && tile.haveTile && tile.defaultIndex < tile.count) {
    LogOnWithTile();
  } else if (logonTried_) {
    idleAfterLogon_ = true;
  }
}

void LogonUiHost::ShowModuleEvents() {
  for (const WindowsEventView& event : TakeModuleEvents()) events_.WindowsEvent(event);
}

void LogonUiHost::Run() {
  while (!(settings_.once && idleAfterLogon_)) {
    const HostEvent event = queue_->Pop();
    if (event == HostEvent::Stop) return;
    if (event == HostEvent::WindowsEvents) {
      ShowModuleEvents();
      continue;
    }
    events_.CredentialsChanged();
    EnumerateTile();
  }
}

void LogonUiHost::Shutdown() {
  if (tile_) {
    tile_->UnAdvise();
    tile_.Reset();
  }
  if (advised_) {
    provider_->UnAdvise();
    advised_ = false;
  }
  if (provider_) providerAfterRelease = provider_.Get();
  provider_.Reset();
  userArray_.Reset();
  providerEvents_.Reset();
  credentialEvents_.Reset();
  // Asked as COM asks when it frees unused libraries, again for a while: the module's server threads
  // end after the provider's release, and it stays loaded until they have. A provider kept alive
  // keeps it loaded.
  if (module_ && !unloadTried_) {
    unloadTried_ = true;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(moduleUnloaded_ = module_->TryUnload()) && std::chrono::steady_clock::now() < giveUpAt)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TileView LogonUiHost::ReadTile() {
  TileView view;
  DWORD count = 0;
  DWORD defaultIndex = CREDENTIAL_PROVIDER_NO_DEFAULT;
  BOOL autoLogon = FALSE;
  if (SUCCEEDED(provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon))) {
    view.count = count;
    view.defaultIndex = defaultIndex;
    view.autoLogon = autoLogon != FALSE;
  }

  // LogonUI shows the default tile, else the first.
  ComPtr<ICredentialProviderCredential> tile;
  if (view.count > 0) {
    const DWORD index = view.defaultIndex < view.count ? view.defaultIndex : 0;
    if (FAILED(provider_->GetCredentialAt(index, tile.Receive()))) tile.Reset();
  }
  if (tile) tile->Advise(credentialEvents_.Get());
  view.haveTile = static_cast<bool>(tile);

  DWORD fieldCount = 0;
  if (FAILED(provider_->GetFieldDescriptorCount(&fieldCount))) fieldCount = 0;
  for (DWORD i = 0; i < fieldCount && i < kMaxFields; ++i) {
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
    if (FAILED(provider_->GetFieldDescriptorAt(i, &descriptor)) || descriptor == nullptr) continue;
    view.fields.push_back(ReadField(*descriptor, tile.Get()));
    CoTaskMemFree(descriptor->pszLabel);
    CoTaskMemFree(descriptor);
  }

  // The earlier tile is let go once the new one is held, as LogonUI replaces its tiles.
  if (tile_) tile_->UnAdvise();
  tile_ = std::move(tile);
  return view;
}

FieldView LogonUiHost::ReadField(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& descriptor,
                                 ICredentialProviderCredential* tile) {
  FieldView field;
  field.id = descriptor.dwFieldID;
  field.type = descriptor.cpft;
  if (descriptor.pszLabel != nullptr) field.label = ToWideString(descriptor.pszLabel);
  if (tile == nullptr) return field;

  CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_HIDDEN;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_NONE;
  if (SUCCEEDED(tile->GetFieldState(field.id, &state, &interactive))) {
    field.state = state;
    field.interactive = interactive;
  }
  LPWSTR value = nullptr;
  if (SUCCEEDED(tile->GetStringValue(field.id, &value)))
    field.value = TakeText(value);
  else
    CoTaskMemFree(value);
  // LogonUI masks a password box; what it holds is never shown.
  if (field.type == CPFT_PASSWORD_TEXT && field.value) field.value->assign(field.value->size(), u'*');

  if (field.type == CPFT_TILE_IMAGE) {
    HBITMAP bitmap = nullptr;
    if (SUCCEEDED(tile->GetBitmapValue(field.id, &bitmap)) && bitmap != nullptr) {
      TileImage image;
      if (ReadBitmapPixels(bitmap, image)) field.image = std::move(image);
      DeleteObject(bitmap);
    }
  }
  return field;
}

void LogonUiHost::ClickCommandLink(DWORD fieldId) {
  const HRESULT result = tile_ ? tile_->CommandLinkClicked(fieldId) : E_UNEXPECTED;
  events_.CommandLinkClicked(fieldId, result);
}

void LogonUiHost::LogOnWithTile() {
  BOOL autoLogon = FALSE;
  tile_->SetSelected(&autoLogon);
  // GetSerialization protects the password: without the system's calls or the host's stand-in for
  // them, the module would call a missing function.
  if (!standIns_.problem.empty()) {
    events_.SerializationSkipped(standIns_.problem);
    return;
  }
  const SerializationView serialization = Serialize();
  events_.Serialization(serialization);
  if (serialization.ReturnsCredential()) {
    // A logon takes its time, during which the module's one place for an unlock stays held. A stop
    // ends the wait, and the logon is never reported, as when LogonUI ends.
    if (settings_.logonDelay.count() > 0 &&
        queue_->StopQueuedBefore(std::chrono::steady_clock::now() + settings_.logonDelay)) {
      return;
    }
    // The stand-in has no LSA to log on with: the packed logon is answered as LsaLogonUser would
    // answer it for the passwords the host was told, and taken as accepted for other accounts
    // (unless every logon is to fail).
    LogonView logon;
    logon.user = QualifiedUser(serialization.logon);
    logon.verdict = settings_.logonFails ? *settings_.logonFails : settings_.passwords.Check(serialization.logon);
    LPWSTR statusText = nullptr;
    logon.reportResult =
        tile_->ReportResult(logon.verdict.status, logon.verdict.substatus, &statusText, &logon.statusIcon);
    logon.statusText = TakeText(statusText);
    events_.Logon(logon);
    ShowModuleEvents();  // what the module wrote of this logon, before the next tile
    logonTried_ = true;
  }
  // The provider normally asks for the next enumeration itself (CredentialsChanged during
  // GetSerialization); without that, LogonUI shows the tile again on its own, once.
  if (!queue_->HasPending()) {
    const TileView tile = ReadTile();
    events_.Tile(tile);
    if (logonTried_ && !tile.autoLogon) idleAfterLogon_ = true;
  }
}

SerializationView LogonUiHost::Serialize() {
  SerializationView view;
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
  LPWSTR statusText = nullptr;
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
  TakeStandInCalls();  // what the host itself asked of them before is not the module's
  view.result = tile_->GetSerialization(&view.response, &serialization, &statusText, &icon);
  view.standIns = TakeStandInCalls();
  view.statusText = TakeText(statusText);
  if (serialization.rgbSerialization != nullptr) {
    view.hasBuffer = true;
    view.package = serialization.ulAuthenticationPackage;
    view.providerClassId = serialization.clsidCredentialProvider;
    view.bytes.assign(serialization.rgbSerialization, serialization.rgbSerialization + serialization.cbSerialization);
    view.logon = ReadLogonSerialization(view.bytes.data(), view.bytes.size());
    // The buffer holds the protected password; it goes back wiped, as LogonUI would hand it on.
    SecureWipe(serialization.rgbSerialization, serialization.cbSerialization);
    CoTaskMemFree(serialization.rgbSerialization);
  }
  return view;
}

}  // namespace tavrin::logonui
