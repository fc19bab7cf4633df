#include "provider/server_host.h"

#include <utility>

#include "platform/test_settings.h"
#include "store/credential_store.h"

namespace tavrin {

ServerHostSettings ModuleServerHostSettings() {
  return ServerHostSettings{RealServerProcedures(), CredentialStore::DefaultFolder(),
                            ServerTimings{PeerIdleTimeoutSetting(kPeerIdleTimeoutMilliseconds)}};
}

ServerHost::ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
                       ServerProcedures procedures, ServerTimings timings, HandOffClock handOffClock)
    : store_(std::move(credentialStore)),
      handOff_(receiver, std::move(handOffClock)),
      servers_(store_.get(), &handOff_, procedures, timings) {}

}  // namespace tavrin
