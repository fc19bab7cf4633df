#include "provider/server_host_settings.h"

#include <mutex>

#include "store/credential_store.h"

namespace tavrin {

namespace {

struct Override {
  std::mutex lock;
  std::optional<ServerHostSettings> settings;
};

Override& TestOverride() {
  static Override override;
  return override;
}

}  // namespace

ServerHostSettings CurrentServerHostSettings() {
  Override& current = TestOverride();
  {
    std::lock_guard<std::mutex> guard(current.lock);
    if (current.settings) return *current.settings;
  }
  return ServerHostSettings{RealServerProcedures(), CredentialStore::DefaultFolder()};
}

void SetServerHostSettingsForTesting(std::optional<ServerHostSettings> settings) {
  Override& current = TestOverride();
  std::lock_guard<std::mutex> guard(current.lock);
  current.settings = std::move(settings);
}

}  // namespace tavrin
