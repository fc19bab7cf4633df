#include "logging/logger.h"
#include "platform/sockets.h"
#include "provider/server_host.h"
#include "transport/server_state.h"
#include "transport/server_threads.h"

namespace tavrin {

namespace {

void StartIfStopped(std::unique_ptr<ThreadHandle>& handle, ThreadProcedure procedure, ServerHost* host) {
  // A thread that failed to start stays null, so the next start tries that server alone again.
  if (!handle && procedure != nullptr) handle = StartThread(procedure, host);
}

void WaitAndClose(std::unique_ptr<ThreadHandle>& handle, const char* timeoutWarning) {
  if (handle && !handle->WaitFor(kThreadStopWaitMilliseconds)) LogMain(timeoutWarning);
  handle.reset();
}

}  // namespace

ServerProcedures RealServerProcedures() noexcept {
  return ServerProcedures{TcpServerThread, UdpServerThread, BluetoothServerThread};
}

void ServerHost::StartServers() {
  LogMain("Starting TVR Servers...");
  if (!tcpThread && !udpThread && !bluetoothThread) {
    LogMain("Servers not started.");
    if (!SocketStartup(1, 1)) return;
    socketLibraryStarted_ = true;
  }
  serversRunning.exchange(true);
  StartIfStopped(tcpThread, procedures_.tcp, this);
  StartIfStopped(udpThread, procedures_.udp, this);
  StartIfStopped(bluetoothThread, procedures_.bluetooth, this);
}

void ServerHost::StopServers() {
  LogMain("Stopping TVR servers...");
  serversRunning.exchange(false);
  tcpListenSocket.Interrupt();
  tcpClientSocket.ShutDown();
  udpSocket.Interrupt();
  btListenSocket.Interrupt();
  btClientSocket.ShutDown();
  WaitAndClose(tcpThread, "Warning! TCP Thread waiting timeout!");
  WaitAndClose(udpThread, "Warning! UDP Thread waiting timeout!");
  WaitAndClose(bluetoothThread, "Warning! Bluetooth Thread waiting timeout!");
  if (socketLibraryStarted_) {
    SocketCleanup();
    socketLibraryStarted_ = false;
  }
  LogMain("Finished stopping servers.");
}

}  // namespace tavrin
