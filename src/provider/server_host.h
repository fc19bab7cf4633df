#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "module/secret_bytes.h"
#include "platform/threads.h"
#include "platform/wide_text.h"

namespace tavrin {

class CredentialStore;

// The provider's side of the account hand-off, as a server thread sees it. The provider reads its
// event sink and advise context under the host's hand-off lock and calls CredentialsChanged after
// releasing it.
class CredentialsReceiver {
 public:
  // Tells LogonUI, if it advised the provider, that credentials changed. Called without the
  // hand-off lock held.
  virtual void NotifyCredentialsChanged() = 0;

 protected:
  ~CredentialsReceiver() = default;
};

// The account a phone released, as the tile needs it.
struct HandedOverAccount {
  WideString userName;
  std::optional<WideString> domain;
  SecretWideText password;  // without terminator
};

// The three thread procedures StartServers runs, each given the ServerHost. The module runs the
// real servers (RealServerProcedures); a test may run its own in their place.
struct ServerProcedures {
  ThreadProcedure tcp = nullptr;
  ThreadProcedure udp = nullptr;
  ThreadProcedure bluetooth = nullptr;
};
ServerProcedures RealServerProcedures() noexcept;

// The provider's companion: parameter of the three server threads, owner of the credential store,
// and the meeting point of the account hand-off between a server thread and LogonUI's thread.
class ServerHost {
 public:
  // With the real servers.
  ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore);
  ServerHost(CredentialsReceiver* receiver, std::unique_ptr<CredentialStore> credentialStore,
             ServerProcedures procedures);
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;
  // Stops the servers if they still run, then wipes the hand-off.
  ~ServerHost();

  // Starts the threads that are not running (socket start-up only when none runs).
  void StartServers();
  // Stops all three: clears the running flag, closes and shuts down the sockets, waits up to
  // 5000 ms for each thread, cleans up the socket library.
  void StopServers();

  // The hand-off of an unlock: stores the account under the lock, sets credentialsReady, then
  // notifies the provider outside the lock.
  void HandOverCredentials(HandedOverAccount account);

  CredentialStore* Store() const noexcept { return store_.get(); }
  CredentialsReceiver* Provider() const noexcept { return provider_; }

  // Guards credentialsReady, userName, password and domain below, and the provider's event sink and
  // advise context. Never held while CredentialsChanged runs.
  std::mutex handOffLock;
  int credentialsReady = 0;
  // Counts the hand-offs: a tile remembers the one it was built for, so that it never packs its
  // account with the password of an account handed over after it.
  std::uint64_t handOffNumber = 0;
  std::optional<WideString> userName;
  std::optional<WideString> domain;
  std::optional<SecretWideText> password;

  std::unique_ptr<ThreadHandle> tcpThread;
  std::unique_ptr<ThreadHandle> udpThread;
  std::unique_ptr<ThreadHandle> bluetoothThread;

 private:
  CredentialsReceiver* provider_;
  std::unique_ptr<CredentialStore> store_;
  ServerProcedures procedures_;
  // Pairs each socket start-up with one clean-up, even for a stop without a start.
  bool socketLibraryStarted_ = false;
};

}  // namespace tavrin
