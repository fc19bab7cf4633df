#include "provider/server_host.h"

#include <utility>

#include "accounts/phone_accounts.h"
#include "accounts/pinned_phone_proofs.h"
#include "base/data_folders.h"
#include "certificates/device_certificates.h"
#include "certificates/pinned_certificate_cache.h"
#include "certificates/tls_identity.h"
#include "platform/test_settings.h"
#include "store/credential_store.h"

namespace tavrin {

ServerHostSettings ModuleServerHostSettings() {
  return ServerHostSettings{RealServerProcedures(), CredentialStore::DefaultFolder(),
                            ServerTimings{PeerIdleTimeoutSetting(kPeerIdleTimeoutMilliseconds)}, ModuleSettings{},
                            &ReadModuleSettings};
}

struct ServerHost::Phones {
  Phones(CredentialStore* store, AccountHandOff& handOff)
      : devices(DevicesFolder()),
        proofs(devices),
        accounts(store, &handOff, devices, pinnedCertificates, CertificateFilePath()) {}

  DeviceCertificates devices;
  PinnedPhoneProofs proofs;
  PinnedCertificateCache pinnedCertificates;
  PhoneAccounts accounts;
};

ServerHost::ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
                       ServerProcedures procedures, ServerTimings timings, HandOffClock handOffClock,
                       ModuleSettings settings)
    : settings_(std::move(settings)),
      store_(std::move(credentialStore)),
      handOff_(receiver, std::move(handOffClock)),
      phones_(std::make_unique<Phones>(store_.get(), handOff_)),
      servers_(store_.get(), &phones_->accounts, procedures, timings) {
  handOff_.UseLogonProofs(&phones_->proofs);
}

// The servers stop with their member, before the accounts go; no logon is reported after this.
ServerHost::~ServerHost() { handOff_.UseLogonProofs(nullptr); }

PhoneAccounts& ServerHost::Accounts() noexcept { return phones_->accounts; }

}  // namespace tavrin
