#include "servers/server_group.h"

#include <algorithm>
#include <utility>

#include "base/module_thread.h"
#include "base/security_events.h"
#include "certificates/tls_identity_preparation.h"
#include "discovery/server_identity.h"
#include "logging/logger.h"
#include "platform/console_session.h"
#include "platform/sockets.h"

namespace tavrin {

ServerProcedures RealServerProcedures() noexcept {
  return ServerProcedures{TcpServerThread, UdpServerThread, BluetoothServerThread};
}

ServerGroup::ServerGroup(std::shared_ptr<void> owner, CredentialStore* store, PhoneAccounts* accounts,
                         ServerProcedures procedures, ServerTimings timings, ModuleSettings settings,
                         std::shared_ptr<TlsIdentityPreparation> identity)
    : owner_(std::move(owner)),
      identity_(std::move(identity)),
      store_(store),
      accounts_(accounts),
      procedures_(procedures),
      timings_(timings),
      settings_(std::move(settings)),
      accepted_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      run_(NewRun()) {
  run_->Stop();  // nothing runs before the first start
}

ServerGroup::~ServerGroup() {
  if (!AnyThreadStarted()) return;
  try {
    Stop();
  } catch (...) {
    run_->Stop();  // without its log lines
    if (identity_) identity_->WakeWaiters();
  }
}

std::shared_ptr<ServerRun> ServerGroup::NewRun() const {
  return std::make_shared<ServerRun>(owner_, store_, accounts_, timings_, settings_, accepted_, replyName_);
}

void ServerGroup::StartIfStopped(std::unique_ptr<ThreadHandle>& handle, ThreadProcedure procedure) {
  // A thread that failed to start stays null, and one that ended on its own (a set-up step failed)
  // is done with, so the next start tries that server alone again.
  if (handle && handle->WaitFor(0)) handle.reset();
  if (handle || procedure == nullptr) return;
  // The thread holds its run for its whole life; the group may go first. It serves only with the
  // identity made, and not at all when its run stops first.
  handle = StartModuleThread([run = run_, procedure, identity = identity_]() -> std::uint32_t {
    if (identity && !identity->AwaitSettled([&run] { return !run->Running(); })) return 0;
    return procedure(run.get());
  });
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
    // The threads of a stopped run may still wind down: they keep their run, this start gets a
    // new one, and they are waited for only by WaitForThreads.
    for (std::unique_ptr<ThreadHandle>* handle : {&tcpThread_, &udpThread_, &bluetoothThread_})
      if (*handle) windingDown_.push_back(std::move(*handle));
    std::erase_if(windingDown_, [](const std::unique_ptr<ThreadHandle>& thread) { return thread->WaitFor(0); });
    if (!SocketStartup(1, 1)) {
      ReportSecurityEvent(SecurityEvent::ServersNotStarted, {"every server", "the socket library did not start"});
      return;
    }
    if (!replyNameRead_) {
      replyNameRead_ = true;
      const ReplyName name = ComputerNameForReplies();
      replyName_ = name.bytes;
      if (const std::string problem = ReplyNameProblem(name); !problem.empty()) LogMain("Note: " + problem + ".");
    }
    std::shared_ptr<ServerRun> run = NewRun();
    run->OwnSocketStartup();
    run_ = std::move(run);
    started_ = true;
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
  StartIfStopped(tcpThread_, procedures_.tcp);
  if (settings_.discovery) StartIfStopped(udpThread_, procedures_.udp);
  if (settings_.bluetooth) StartIfStopped(bluetoothThread_, procedures_.bluetooth);
}

void ServerGroup::Stop() {
  LogMain("Stopping TVR servers...");
  run_->Stop();
  if (identity_) identity_->WakeWaiters();
  started_ = false;
  LogMain("Finished stopping servers.");
}

void ServerGroup::WaitForThreads() noexcept {
  for (std::unique_ptr<ThreadHandle>* handle : {&tcpThread_, &udpThread_, &bluetoothThread_})
    if (*handle) (*handle)->WaitFor(kWaitWithoutLimit);
  for (const std::unique_ptr<ThreadHandle>& thread : windingDown_) thread->WaitFor(kWaitWithoutLimit);
}

}  // namespace tavrin
