#include "servers/server_group.h"

#include <utility>

#include "base/security_events.h"
#include "logging/logger.h"
#include "platform/console_session.h"
#include "platform/sockets.h"

namespace tavrin {

namespace {

void StartIfStopped(std::unique_ptr<ThreadHandle>& handle, ThreadProcedure procedure, ServerGroup* group) {
  // A thread that failed to start stays null, and one that ended on its own (a set-up step failed)
  // is done with, so the next start tries that server alone again.
  if (handle && handle->WaitFor(0)) handle.reset();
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
                         ServerTimings timings, ModuleSettings settings)
    : store_(store), accounts_(accounts), procedures_(procedures), timings_(timings), settings_(std::move(settings)) {}

ServerGroup::~ServerGroup() {
  if (AnyThreadStarted()) Stop();
}

void ServerGroup::Start() {
  LogMain("Starting TVR Servers...");
  // Every session has its own LogonUI, and they would compete for the port: only the console's serves.
  if (!InConsoleSession()) {
    if (!outsideConsoleLogged_) {
      outsideConsoleLogged_ = true;
      LogMain("This LogonUI is not the console session's (a switched-away user or remote desktop): no server starts.");
      ReportSecurityEvent(SecurityEvent::ServersNotStarted,
                          {"every server",
                           "this LogonUI is not the console session's (a switched-away user or "
                           "remote desktop)"});
    }
    return;
  }
  if (!AnyThreadStarted()) {
    LogMain("Servers not started.");
    if (!SocketStartup(1, 1)) {
      ReportSecurityEvent(SecurityEvent::ServersNotStarted, {"every server", "the socket library did not start"});
      return;
    }
    socketLibraryStarted_ = true;
  }
  {
    MutexLock guard(stopLock_);
    running_.exchange(true);
  }
  if (!switchedOffLogged_) {
    switchedOffLogged_ = true;
    if (!settings_.discovery) {
      LogMain("Discovery is Off in the settings: the UDP server does not start.");
      ReportSecurityEvent(SecurityEvent::ServersNotStarted,
                          {"UDP port 4009 (discovery)", "Discovery is Off in the settings"});
    }
    if (!settings_.bluetooth) {
      LogMain("Bluetooth is Off in the settings: the Bluetooth server does not start.");
      ReportSecurityEvent(SecurityEvent::ServersNotStarted, {"Bluetooth", "Bluetooth is Off in the settings"});
    }
  }
  StartIfStopped(tcpThread_, procedures_.tcp, this);
  if (settings_.discovery) StartIfStopped(udpThread_, procedures_.udp, this);
  if (settings_.bluetooth) StartIfStopped(bluetoothThread_, procedures_.bluetooth, this);
}

void ServerGroup::Stop() {
  LogMain("Stopping TVR servers...");
  {
    MutexLock guard(stopLock_);
    running_.exchange(false);
  }
  stopped_.notify_all();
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

bool ServerGroup::PauseWhileRunning(std::chrono::milliseconds pause) {
  MutexLock guard(stopLock_);
  guard.WaitFor(stopped_, pause, [this] { return !running_.load(); });
  return running_.load();
}

}  // namespace tavrin
