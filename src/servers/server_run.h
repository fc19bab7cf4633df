#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "base/module_settings.h"
#include "base/mutex.h"
#include "servers/server_timings.h"
#include "servers/socket_slot.h"

namespace tavrin {

class CredentialStore;
class PhoneAccounts;

// The sockets the server threads own: each written by its owner thread, and closed or shut down by
// the stop to wake that thread. The TCP server's connections belong to its workers, which the TCP
// thread stops once its waiting stage is woken (through its listener or its wake-up socket).
struct ServerSockets {
  SocketSlot tcpListen;
  SocketSlot tcpWakeUp;  // the waiting stage's; only woken, never closed, by the stop
  SocketSlot udp;
  SocketSlot btListen;
  SocketSlot btClient;
};

// Everything one start of a server group works with: the running flag its threads loop on, the
// sockets a stop wakes them through, the time limits and settings, and the phones' accounts and the
// credential store they serve. The group and each of its threads hold it by shared_ptr, so it lives
// as long as the last of them, and the threads never touch the group, which may go with its
// provider while they wind down. It keeps `owner` (what the store and accounts live in) alive just
// as long. Each start after a stop makes a new run, so an earlier run's threads never see a later
// run's flag or sockets. It cleans up the socket library it was given.
class ServerRun {
 public:
  ServerRun(std::shared_ptr<void> owner, CredentialStore* store, PhoneAccounts* accounts, ServerTimings timings,
            ModuleSettings settings, std::shared_ptr<std::atomic<std::uint64_t>> accepted,
            std::string replyComputerName = {}) noexcept;
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;
  ~ServerRun();

  // The run was given one socket start-up, which its destruction pairs with a clean-up.
  void OwnSocketStartup() noexcept { socketLibraryStarted_ = true; }

  // Clears the running flag, ends the pauses, wakes the TCP stage and closes or shuts down the
  // sockets, and returns: the threads end by themselves.
  void Stop() TAVRIN_EXCLUDES(stopLock_);

  // What the server threads read.
  bool Running() const noexcept { return running_.load(); }
  // A server's pause between attempts: returns at once when the run stops, and says whether it still
  // runs.
  bool PauseWhileRunning(std::chrono::milliseconds pause) TAVRIN_EXCLUDES(stopLock_);
  ServerSockets& Sockets() noexcept { return sockets_; }
  CredentialStore* Store() const noexcept { return store_; }
  PhoneAccounts* Accounts() const noexcept { return accounts_; }
  const ServerTimings& Timings() const noexcept { return timings_; }
  const ModuleSettings& Settings() const noexcept { return settings_; }
  // The computer name's bytes the UDP and Bluetooth servers send ("compName").
  const std::string& ReplyComputerName() const noexcept { return replyComputerName_; }
  // The TCP server's count of connections accepted and watched, shared by the group's runs.
  void CountAccepted() noexcept { accepted_->fetch_add(1); }

 private:
  const std::shared_ptr<void> owner_;
  CredentialStore* const store_;
  PhoneAccounts* const accounts_;
  const ServerTimings timings_;
  const ModuleSettings settings_;
  const std::shared_ptr<std::atomic<std::uint64_t>> accepted_;
  const std::string replyComputerName_;
  std::atomic<bool> running_{true};
  // Stop changes running_ under this lock, so a pause that checked it cannot miss the wake-up.
  Mutex stopLock_;
  std::condition_variable stopped_;
  ServerSockets sockets_;
  bool socketLibraryStarted_ = false;
};

}  // namespace tavrin
