#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_queue.h"
#include "host_sinks.h"
#include "logonui_views.h"
#include "module_loader.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "system_standins.h"
#include "user_spec.h"
#include "windows_passwords.h"

namespace tavrin::logonui {

struct HostSettings {
  std::filesystem::path modulePath;
  CLSID providerClassId{};
  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario = CPUS_LOGON;
  std::vector<WindowsUserSpec> users;
  bool once = false;                       // stop after the first logon tried, once the idle tile is shown again
  WindowsPasswords passwords;              // the accounts whose logons are checked as Windows checks them
  std::chrono::seconds logonDelay{0};      // how long each logon takes before ReportResult
  std::optional<LogonVerdict> logonFails;  // every logon's answer, when set (passwords not asked)
};

// LogonUI, for one credential provider, on the thread that calls it: loads the module, creates the
// provider through its class factory, sets the usage scenario, gives it the user array, advises it
// with an event sink, and from then on enumerates its tile whenever the sink is called, logging on
// automatically when the provider asks for it. Every provider call happens on this one thread;
// other threads only queue events.
class LogonUiHost {
 public:
  LogonUiHost(EventWriter& events, std::shared_ptr<HostEventQueue> queue);
  LogonUiHost(const LogonUiHost&) = delete;
  LogonUiHost& operator=(const LogonUiHost&) = delete;
  ~LogonUiHost();

  // Up to and including Advise. False with error set when a step fails (what was made is released).
  // Right after loading the module, the host stands in for the Windows calls the system lacks.
  bool Start(const HostSettings& settings, std::string& error);

  // What the host stands in for, from Start.
  const StandInReport& StandIns() const { return standIns_; }

  // One enumeration: GetCredentialCount, the field descriptors and the default tile's fields, shown
  // as a tile event; with auto-logon, GetSerialization on the default tile and the logon.
  void EnumerateTile();

  // A click on the shown tile's command link in field fieldId, as the user makes it.
  void ClickCommandLink(DWORD fieldId);

  // Shows what the module wrote to the Event Log since last time (windows-event events).
  void ShowModuleEvents();

  // Handles queued events until Stop (or, with once, until the idle tile follows the first logon).
  void Run();

  // UnAdvise (which stops the module's servers) and the release of the tile, provider and sinks.
  void Shutdown();
  // Whether Shutdown unloaded the module.
  bool ModuleUnloaded() const { return moduleUnloaded_; }

 private:
  TileView ReadTile();
  FieldView ReadField(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& descriptor, ICredentialProviderCredential* tile);
  void LogOnWithTile();
  SerializationView Serialize();

  EventWriter& events_;
  std::shared_ptr<HostEventQueue> queue_;
  HostSettings settings_;
  std::unique_ptr<LoadedModule> module_;
  ComPtr<ICredentialProvider> provider_;
  ComPtr<ICredentialProviderUserArray> userArray_;
  ComPtr<ProviderEvents> providerEvents_;
  ComPtr<CredentialEvents> credentialEvents_;
  ComPtr<ICredentialProviderCredential> tile_;
  StandInReport standIns_;
  bool advised_ = false;
  bool logonTried_ = false;
  bool idleAfterLogon_ = false;
  bool unloadTried_ = false;
  bool moduleUnloaded_ = false;
};

}  // namespace tavrin::logonui
