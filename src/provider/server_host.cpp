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

// The bounds on each phone's commands (a test host may make the bursts smaller), and a measuring
// host's own phone that none bounds.
PhoneRateLimits ModulePhoneRates() {
  PhoneRateLimits limits;
  const auto burst = [](TestLimit limit, int builtIn) {
    return static_cast<int>(TestLimitSetting(limit, static_cast<std::size_t>(builtIn)));
  };
  limits.registers.burst = burst(TestLimit::RegistersBurst, limits.registers.burst);
  limits.unlocks.burst = burst(TestLimit::UnlocksBurst, limits.unlocks.burst);
  // A comma-separated list of uuids.
  const std::string unbounded = UnboundedPhoneSetting();
  for (std::size_t at = 0; at < unbounded.size();) {
    const std::size_t end = std::min(unbounded.find(',', at), unbounded.size());
    if (end > at) limits.unbounded.push_back(unbounded.substr(at, end - at));
    at = end + 1;
  }
  return limits;
}

// The pairing gate's bounds and each phone's record keys, as built in unless a test host made them
// smaller.
PairingLimits ModulePairingLimits() {
  PairingLimits limits;
  limits.maxPinnedPhones = TestLimitSetting(TestLimit::PairingSlots, limits.maxPinnedPhones);
  limits.newPairingsPerWindow = TestLimitSetting(TestLimit::PairingsPerMinute, limits.newPairingsPerWindow);
  limits.newPairingsPerSource = TestLimitSetting(TestLimit::PairingsPerSource, limits.newPairingsPerSource);
  limits.recordKeysPerPhone = TestLimitSetting(TestLimit::RecordKeysPerPhone, limits.recordKeysPerPhone);
  return limits;
}

}  // namespace

struct ServerHost::Phones {
  Phones(CredentialStore* store, AccountHandOff& handOff, PairingWindow& window)
      : devices(DevicesFolder(), ModulePairingLimits(), &std::chrono::steady_clock::now, &window),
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
