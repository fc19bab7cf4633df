#pragma once
#include <memory>

#include "handoff/account_hand_off.h"
#include "platform/wide_text.h"
#include "servers/server_group.h"

namespace tavrin {

class CredentialStore;
class PhoneAccounts;

// What a provider makes its ServerHost of. The module runs with ModuleServerHostSettings(); a test
// gives its provider its own servers, store folder or time limits.
struct ServerHostSettings {
  ServerProcedures procedures;
  WideString storeFolder;
  ServerTimings timings;
};

// The real servers, the credential store's default folder, and the peer time-out in force.
ServerHostSettings ModuleServerHostSettings();

// The provider's companion: owner of the credential store, of the account hand-off, of the phones'
// pinned certificates (the devices folder in force when it is made) and their cache, of the
// PhoneAccounts that works on all of them, and of the server group that hands the accounts to each
// command session; handOffClock times the hand-off's waits (empty: the steady clock). Members are
// destroyed in reverse order, so the servers stop before what they use goes.
class ServerHost {
 public:
  ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
             ServerProcedures procedures = RealServerProcedures(), ServerTimings timings = ServerTimings{},
             HandOffClock handOffClock = {});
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

 private:
  std::unique_ptr<CredentialStore> store_;
  AccountHandOff handOff_;
  // What the phones' commands go through: the pinned certificates, their cache, and the
  // PhoneAccounts over them, the store and the hand-off.
  struct Phones;
  std::unique_ptr<Phones> phones_;
  ServerGroup servers_;
};

}  // namespace tavrin
