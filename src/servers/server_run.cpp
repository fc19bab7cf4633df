#include "servers/server_run.h"

#include <utility>

#include "platform/sockets.h"

namespace tavrin {

ServerRun::ServerRun(std::shared_ptr<void> owner, CredentialStore* store, PhoneAccounts* accounts,
                     ServerTimings timings, ModuleSettings settings,
                     std::shared_ptr<std::atomic<std::uint64_t>> accepted, std::string replyComputerName) noexcept
    : owner_(std::move(owner)),
      store_(store),
      accounts_(accounts),
      timings_(timings),
      settings_(std::move(settings)),
      accepted_(std::move(accepted)),
      replyComputerName_(std::move(replyComputerName)) {}

ServerRun::~ServerRun() {
  if (socketLibraryStarted_) SocketCleanup();
}

void ServerRun::Stop() {
  {
    MutexLock guard(stopLock_);
    running_.exchange(false);
  }
  stopped_.notify_all();
  sockets_.tcpWakeUp.WakeUp();
  sockets_.tcpListen.Interrupt();
  sockets_.udp.Interrupt();
  sockets_.btListen.Interrupt();
  sockets_.btClient.ShutDown();
}

bool ServerRun::PauseWhileRunning(std::chrono::milliseconds pause) {
  MutexLock guard(stopLock_);
  guard.WaitFor(stopped_, pause, [this] { return !running_.load(); });
  return running_.load();
}

}  // namespace tavrin
