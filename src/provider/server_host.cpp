#include "provider/server_host.h"

#include <algorithm>
#include <utility>

#include "accounts/phone_accounts.h"
#include "accounts/pinned_phone_proofs.h"
#include "base/data_folders.h"
#include "certificates/device_certificates.h"
#include "certificates/pinned_certificate_cache.h"
#include "certificates/tls_identity.h"
#include "certificates/tls_identity_preparation.h"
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

// Declared in the order they are made in; each is destroyed before what it uses.
struct ServerHost::State {
  State(std::shared_ptr<CredentialsReceiver> receiverKept, std::unique_ptr<CredentialStore> credentialStore,
        HandOffClock handOffClock, ModuleSettings moduleSettings, PairingWindowTiming pairingWindowTiming)
      : receiver(std::move(receiverKept)),
        settings(std::move(moduleSettings)),
        store(std::move(credentialStore)),
        handOff(receiver.get(), std::move(handOffClock)),
        pairingWindow(settings.pairing, std::move(pairingWindowTiming)),
        devices(DevicesFolder(), ModulePairingLimits(), &std::chrono::steady_clock::now, &pairingWindow),
        proofs(devices),
        accounts(store.get(), &handOff, devices, pinnedCertificates, CertificateFilePath(), ModulePhoneRates()) {
    handOff.UseLogonProofs(&proofs);
  }
  // No logon is reported after this.
  ~State() { handOff.UseLogonProofs(nullptr); }

  const std::shared_ptr<CredentialsReceiver> receiver;
  const ModuleSettings settings;
  std::unique_ptr<CredentialStore> store;
  AccountHandOff handOff;
  PairingWindow pairingWindow;
  // What the phones' commands go through: the pinned certificates, their cache, and the
  // PhoneAccounts over them, the store and the hand-off.
  DeviceCertificates devices;
  PinnedPhoneProofs proofs;
  PinnedCertificateCache pinnedCertificates;
  PhoneAccounts accounts;
};

ServerHost::ServerHost(std::shared_ptr<CredentialsReceiver> receiver, std::unique_ptr<CredentialStore> credentialStore,
                       ServerProcedures procedures, ServerTimings timings, HandOffClock handOffClock,
                       ModuleSettings settings, PairingWindowTiming pairingWindowTiming,
                       std::shared_ptr<TlsIdentityPreparation> identity)
    : state_(std::make_shared<State>(std::move(receiver), std::move(credentialStore), std::move(handOffClock),
                                     std::move(settings), std::move(pairingWindowTiming))),
      servers_(state_, state_->store.get(), &state_->accounts, procedures, timings, state_->settings,
               std::move(identity)) {
  // Only a window that opens and closes has changes to tell.
  if (state_->settings.pairing == PairingMode::AtThePc)
    pairingWatch_ = std::make_unique<PairingWindowWatch>(state_, state_->pairingWindow, state_->receiver.get());
}

ServerHost::ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
                       ServerProcedures procedures, ServerTimings timings, HandOffClock handOffClock,
                       ModuleSettings settings, PairingWindowTiming pairingWindowTiming,
                       std::shared_ptr<TlsIdentityPreparation> identity)
    : ServerHost(std::shared_ptr<CredentialsReceiver>(std::shared_ptr<void>(), receiver), std::move(credentialStore),
                 procedures, timings, std::move(handOffClock), std::move(settings), std::move(pairingWindowTiming),
                 std::move(identity)) {}

// The watch and the servers stop with their members; their threads keep the state as long as they
// run.
ServerHost::~ServerHost() = default;

void ServerHost::WaitForThreads() noexcept {
  servers_.WaitForThreads();
  if (pairingWatch_) pairingWatch_->WaitForThread();
}

CredentialStore* ServerHost::Store() const noexcept { return state_->store.get(); }
AccountHandOff& ServerHost::HandOff() noexcept { return state_->handOff; }
PhoneAccounts& ServerHost::Accounts() noexcept { return state_->accounts; }
const ModuleSettings& ServerHost::Settings() const noexcept { return state_->settings; }
PairingWindow& ServerHost::Pairing() noexcept { return state_->pairingWindow; }
std::shared_ptr<void> ServerHost::SharedState() const noexcept { return state_; }

}  // namespace tavrin
