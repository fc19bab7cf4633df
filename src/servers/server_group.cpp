#include "servers/server_group.h"

#include "logging/logger.h"
#include "platform/sockets.h"

namespace tavrin {

namespace {

void StartIfStopped(std::unique_ptr<ThreadHandle>& handle, ThreadProcedure procedure, ServerGroup* group) {
  // A thread that failed to start stays null, so the next start tries that server alone again.
  if (!handle && procedure != nullptr) handle = StartThread(procedure, group);
}

void WaitAndClose(std::unique_ptr<ThreadHandle>& handle, const char* timeoutWarning) {
  if (handle && !handle->WaitFor(kThreadStopWaitMilliseconds)) LogMain(timeoutWarning);
  handle.reset();
}

}  // namespace

ServerProcedures RealServerProcedures() noexcept {
  return ServerProcedures{TcpServerThread, UdpServerThread, BluetoothServerThread};
}

ServerGroup::ServerGroup(CredentialStore* store, PhoneAccounts* accounts, ServerProcedures procedures,
                         ServerTimings timings) noexcept
    : store_(store), accounts_(accounts), procedures_(procedures), timings_(timings) {}

ServerGroup::~ServerGroup() {
  if (AnyThreadStarted()) Stop();
}

void ServerGroup::Start() {
  LogMain("Starting TVR Servers...");
  if (!AnyThreadStarted()) {
    LogMain("Servers not started.");
    if (!SocketStartup(1, 1)) return;
    socketLibraryStarted_ = true;
  }
  running_.exchange(true);
  StartIfStopped(tcpThread_, procedures_.tcp, this);
  StartIfStopped(udpThread_, procedures_.udp, this);
  StartIfStopped(bluetoothThread_, procedures_.bluetooth, this);
}

void ServerGroup::Stop() {
  LogMain("Stopping TVR servers...");
  running_.exchange(false);
  sockets_.tcpListen.Interrupt();
  sockets_.udp.Interrupt();
  sockets_.btListen.Interrupt();
  sockets_.btClient.ShutDown();
  WaitAndClose(tcpThread_, "Warning! TCP Thread waiting timeout!");
  WaitAndClose(udpThread_, "Warning! UDP Thread waiting timeout!");
  WaitAndClose(bluetoothThread_, "Warning! Bluetooth Thread waiting timeout!");
  if (socketLibraryStarted_) {
    SocketCleanup();
    socketLibraryStarted_ = false;
  }
  LogMain("Finished stopping servers.");
}

}  // namespace tavrin
