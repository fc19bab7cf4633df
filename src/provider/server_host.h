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
class TlsIdentityPreparation;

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
  // Where the PC's identity is made, asked for after setUpFiles; the servers wait for it and the
  // idle tile follows it. Provider creation gives the module's own when none is given.
  std::shared_ptr<TlsIdentityPreparation> identity = nullptr;
};

// The real servers, the credential store's default folder, the peer time-out in force, and the
// administrator's settings read at each provider creation.
ServerHostSettings ModuleServerHostSettings();

// The provider's companion. Its shared part (SharedState) holds the credential store, the account
// hand-off (which tells the receiver), the phones' pinned certificates (the devices folder in force
// when it is made) and their cache, the PhoneAccounts that works on all of them, the pairing window
// the Pairing setting asks for, and the receiver: every server thread and every tile keeps it alive,
// so it goes with the last of them, not with the host. The host itself owns the server group, which
// hands the accounts to each command session, and with AtThePc the watch that tells the receiver of
// the window's changes; destroying the host stops both without waiting for their threads.
// handOffClock times the hand-off's waits (empty: the steady clock); settings are the
// administrator's, as read when the provider was created; the servers wait for a generation of the
// identity under way in identity (none: they start at once).
class ServerHost {
 public:
  ServerHost(std::shared_ptr<CredentialsReceiver> receiver, std::unique_ptr<CredentialStore> credentialStore,
             ServerProcedures procedures = RealServerProcedures(), ServerTimings timings = ServerTimings{},
             HandOffClock handOffClock = {}, ModuleSettings settings = {}, PairingWindowTiming pairingWindowTiming = {},
             std::shared_ptr<TlsIdentityPreparation> identity = nullptr);
  // A borrowed receiver, which outlives every server thread of the host.
  ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
             ServerProcedures procedures = RealServerProcedures(), ServerTimings timings = ServerTimings{},
             HandOffClock handOffClock = {}, ModuleSettings settings = {}, PairingWindowTiming pairingWindowTiming = {},
             std::shared_ptr<TlsIdentityPreparation> identity = nullptr);
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;
  // Stops the watch and the servers, neither waiting for its threads, and lets go of the shared part.
  ~ServerHost();

  void StartServers() { servers_.Start(); }
  void StopServers() { servers_.Stop(); }
  // For tests and hosts, never on LogonUI's thread: waits until every server thread and the watch's
  // thread have ended.
  void WaitForThreads() noexcept;

  CredentialStore* Store() const noexcept;
  AccountHandOff& HandOff() noexcept;
  PhoneAccounts& Accounts() noexcept;
  ServerGroup& Servers() noexcept { return servers_; }
  const ModuleSettings& Settings() const noexcept;
  // Whether new phones may be paired now; the tile opens it with AtThePc.
  PairingWindow& Pairing() noexcept;
  // What the hand-off, the accounts and the pairing window live in, for whoever uses them past the
  // host (a tile).
  std::shared_ptr<void> SharedState() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
  ServerGroup servers_;
  std::unique_ptr<PairingWindowWatch> pairingWatch_;  // AtThePc only
};

}  // namespace tavrin
