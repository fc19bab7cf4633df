#include "provider/server_host.h"

#include <algorithm>
#include <utility>

#include "accounts/phone_accounts.h"
#include "accounts/pinned_phone_proofs.h"
#include "base/data_folders.h"
#include "certificates/device_certificates.h"
#include "certificates/pinned_certificate_cache.h"
#include "certificates/tls_identity.h"
#include "platform/test_settings.h"
#include "provider/pairing_window_watch.h"
#include "store/credential_store.h"

namespace tavrin {

ServerHostSettings ModuleServerHostSettings() {
  return ServerHostSettings{RealServerProcedures(), CredentialStore::DefaultFolder(),
                            ServerTimings{PeerIdleTimeoutSetting(kPeerIdleTimeoutMilliseconds)}, ModuleSettings{},
                            &ReadModuleSettings};
}

namespace {

// The bounds on each phone's commands, and a measuring host's own phone that none bounds.
PhoneRateLimits ModulePhoneRates() {
  PhoneRateLimits limits;
  // A comma-separated list of uuids.
  const std::string unbounded = UnboundedPhoneSetting();
  for (std::size_t at = 0; at < unbounded.size();) {
    const std::size_t end = std::min(unbounded.find(',', at), unbounded.size());
    if (end > at) limits.unbounded.push_back(unbounded.substr(at, end - at));
    at = end + 1;
  }
  return limits;
}

}  // namespace

struct ServerHost::Phones {
  Phones(CredentialStore* store, AccountHandOff& handOff, PairingWindow& window)
      : devices(DevicesFolder(), PairingLimits{}, &std::chrono::steady_clock::now, &window),
        proofs(devices),
        accounts(store, &handOff, devices, pinnedCertificates, CertificateFilePath(), ModulePhoneRates()) {}

  DeviceCertificates devices;
  PinnedPhoneProofs proofs;
  PinnedCertificateCache pinnedCertificates;
  PhoneAccounts accounts;
};

ServerHost::ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
                       ServerProcedures procedures, ServerTimings timings, HandOffClock handOffClock,
                       ModuleSettings settings, PairingWindowTiming pairingWindowTiming)
    : settings_(std::move(settings)),
      store_(std::move(credentialStore)),
      handOff_(receiver, std::move(handOffClock)),
      pairingWindow_(settings_.pairing, std::move(pairingWindowTiming)),
      phones_(std::make_unique<Phones>(store_.get(), handOff_, pairingWindow_)),
      servers_(store_.get(), &phones_->accounts, procedures, timings, settings_) {
  handOff_.UseLogonProofs(&phones_->proofs);
  // Only a window that opens and closes has changes to tell.
  if (settings_.pairing == PairingMode::AtThePc)
    pairingWatch_ = std::make_unique<PairingWindowWatch>(pairingWindow_, receiver);
}

// The watch and the servers stop with their members, before the accounts go; no logon is reported
// after this.
ServerHost::~ServerHost() { handOff_.UseLogonProofs(nullptr); }

PhoneAccounts& ServerHost::Accounts() noexcept { return phones_->accounts; }

}  // namespace tavrin
