#include "provider/server_host.h"

#include "store/credential_store.h"

namespace tavrin {

ServerHost::ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore)
    : ServerHost(receiver, std::move(credentialStore), RealServerProcedures()) {}

ServerHost::ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
                       ServerProcedures procedures)
    : provider_(receiver), store_(std::move(credentialStore)), procedures_(procedures) {}

ServerHost::~ServerHost() {
  if (tcpThread || udpThread || bluetoothThread) StopServers();
  std::lock_guard<std::mutex> guard(handOffLock);
  password.reset();  // SecretWideText wipes itself
  userName.reset();
  domain.reset();
  credentialsReady = 0;
}

void ServerHost::HandOverCredentials(HandedOverAccount account) {
  {
    std::lock_guard<std::mutex> guard(handOffLock);
    // The texts are complete before credentialsReady says so; an earlier hand-off's password is
    // wiped as it is replaced.
    userName = std::move(account.userName);
    domain = std::move(account.domain);
    password = std::move(account.password);
    ++handOffNumber;
    credentialsReady = 1;
  }
  if (provider_ != nullptr) provider_->NotifyCredentialsChanged();
}

}  // namespace tavrin
