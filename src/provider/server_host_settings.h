#pragma once
#include <optional>

#include "platform/wide_text.h"
#include "provider/server_host.h"

namespace tavrin {

// What a provider makes its ServerHost of: the three server procedures and the credential store's
// folder. The module always uses the real servers and CredentialStore::DefaultFolder().
struct ServerHostSettings {
  ServerProcedures procedures;
  WideString storeFolder;
};

// The settings in force for the next ServerHost.
ServerHostSettings CurrentServerHostSettings();

// Lets a test give providers its own server procedures and store folder (nullopt: the module's
// own again), so that the provider can be driven without binding port 4009.
void SetServerHostSettingsForTesting(std::optional<ServerHostSettings> settings);

}  // namespace tavrin
