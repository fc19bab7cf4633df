#pragma once
#include <memory>

#include "base/module_settings.h"
#include "certificates/pairing_window.h"
#include "handoff/account_hand_off.h"
#include "platform/wide_text.h"
#include "platform/winapi/windows_types.h"
#include "servers/server_group.h"

namespace tavrin {

class CredentialStore;
class PairingWindowWatch;
class PhoneAccounts;

// What a provider makes its ServerHost of. The module runs with ModuleServerHostSettings(); a test
// gives its provider its own servers, store folder, time limits or module settings.
struct ServerHostSettings {
  ServerProcedures procedures;
  WideString storeFolder;
  ServerTimings timings;
  ModuleSettings module{};
  // When given, provider creation replaces module with what it reads (and logs its problems).
  SettingsReading (*readSettings)() = nullptr;
  // When given, run at the first logon or unlock scenario before anything else: the module's files
  // are set up only there. A failure is SetUsageScenario's, and no servers or store are made.
  HRESULT (*setUpFiles)() = nullptr;
  // How long "Pair a phone" opens pairing (the Pairing setting's AtThePc), and on which clock.
  PairingWindowTiming pairingWindow{};
};

// The real servers, the credential store's default folder, the peer time-out in force, and the
// administrator's settings read at each provider creation.
ServerHostSettings ModuleServerHostSettings();

// The provider's companion: owner of the credential store, of the account hand-off, of the phones'
// pinned certificates (the devices folder in force when it is made) and their cache, of the
// PhoneAccounts that works on all of them, and of the server group that hands the accounts to each
// command session; handOffClock times the hand-off's waits (empty: the steady clock); settings are
// the administrator's, as read when the provider was created. It also owns the pairing window the
// Pairing setting asks for, which the tile opens and the pairings ask, and with AtThePc the watch
// that tells the receiver of the window's changes. Members are destroyed in reverse order, so the
// watch and the servers stop before what they use goes.
class ServerHost {
 public:
  ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
             ServerProcedures procedures = RealServerProcedures(), ServerTimings timings = ServerTimings{},
             HandOffClock handOffClock = {}, ModuleSettings settings = {},
             PairingWindowTiming pairingWindowTiming = {});
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;
  // The members go in reverse: the group stops the servers if they still run, then the hand-off
  // wipes the password.
  ~ServerHost();

  void StartServers() { servers_.Start(); }
  void StopServers() { servers_.Stop(); }

  CredentialStore* Store() const noexcept { return store_.get(); }
  AccountHandOff& HandOff() noexcept { return handOff_; }
  PhoneAccounts& Accounts() noexcept;
  ServerGroup& Servers() noexcept { return servers_; }
  const ModuleSettings& Settings() const noexcept { return settings_; }
  // Whether new phones may be paired now; the tile opens it with AtThePc.
  PairingWindow& Pairing() noexcept { return pairingWindow_; }

 private:
  const ModuleSettings settings_;
  std::unique_ptr<CredentialStore> store_;
  AccountHandOff handOff_;
  PairingWindow pairingWindow_;
  // What the phones' commands go through: the pinned certificates, their cache, and the
  // PhoneAccounts over them, the store and the hand-off.
  struct Phones;
  std::unique_ptr<Phones> phones_;
  ServerGroup servers_;
  std::unique_ptr<PairingWindowWatch> pairingWatch_;  // AtThePc only
};

}  // namespace tavrin
