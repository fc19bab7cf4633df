#include <cstdio>
#include <memory>
#include <string>

#include "base/build_settings.h"
#include "base/security_events.h"
#include "commands/command_session.h"
#include "discovery/scan_response_handler.h"
#include "discovery/server_identity.h"
#include "logging/logger.h"
#include "platform/bluetooth.h"
#include "servers/bluetooth_service_class.h"
#include "servers/connection_activity.h"
#include "servers/connection_deadlines.h"
#include "servers/retry_back_off.h"
#include "servers/server_group.h"
#include "servers/server_run.h"

namespace tavrin {

namespace {

// The console trace of the Bluetooth server; not part of the log. The format holds one %u.
void Trace(const char* format, unsigned long value) {
  std::printf(format, static_cast<unsigned>(value));
  std::fflush(stdout);
}

void Trace(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Serves one phone: the scan reply first, then a command session that starts secure.
void ServeConnection(ServerRun& run, ConnectionDeadlines& deadlines, Socket connection, const Logger& logger,
                     const std::string& computerName, const std::string& computerId) {
  auto scan =
      std::make_unique<CScanResponseCommHandler>(connection, TransportMode::Bluetooth, computerName, computerId);
  scan->SetLogger(logger);
  scan->Handle();
  // The link is secure from the start: like a proven TCP connection, the phone owes its command at
  // once, so a silent peer does not hold the one session.
  deadlines.AwaitCommand(connection);

  auto session =
      std::make_unique<CCompManageCommHandler>(connection, TransportMode::Bluetooth, nullptr, run.Accounts());
  ConnectionActivity activity(deadlines, connection);
  session->SetLogger(logger);
  session->SetMessageWatch(&activity);
  session->MarkSecure();
  session->Handle();
}

// Opens the RFCOMM listener into its slot, binds it to any channel, demands authentication and
// encryption when the settings ask for a paired device, listens and registers the service under the
// module's service class in record; false on failure, after its log and console lines when report
// is set (a radio that stays away is reported once, not at every attempt). An administrator who
// asked for paired devices gets no Bluetooth at all rather than one without the demand. The caller
// closes the slot after a failure here.
bool OpenListener(const Logger& logger, const ModuleSettings& settings, SocketSlot& slot,
                  BluetoothServiceRecord& record, bool report) {
  const auto fail = [&](const std::string& logLine, const char* traceFormat, unsigned long error) {
    if (!report) return false;
    logger.Log(logLine);
    if (traceFormat != nullptr) Trace(traceFormat, error);
    return false;
  };
  const Socket listener = CreateRfcommSocket();
  const unsigned long createError = LastSocketError();
  slot.Store(listener);
  if (listener == kInvalidSocket)
    return fail("Invalid Bluetooth socket", "Failed to get bluetooth socket! %u\n", createError);
  if (!QueryRfcommProtocolInfo(listener))
    return fail("Could not get Bluetooth socket sockopt", "GetSockOpt error: %u\n", LastSocketError());
  if (!BindRfcommAnyChannel(listener))
    return fail("Could not bind BT socket - Bluetooth may be off", "Bind error: %u\n", LastSocketError());
  Trace("\nBinding Successful....\n");
  if (!GetRfcommLocalAddress(listener, record.address))
    return fail("Could not get BT socket name", "GetSockName error: %u\n", LastSocketError());
  std::printf("Local Bluetooth device is %04x%08x \nServer channel = %d\n",
              static_cast<unsigned>((record.address.deviceAddress >> 32) & 0xFFFF),
              static_cast<unsigned>(record.address.deviceAddress & 0xFFFFFFFFu),
              static_cast<int>(record.address.channel));
  std::fflush(stdout);
  if (settings.bluetoothRequiresPairedDevice && !RequireAuthenticationAndEncryption(listener)) {
    const unsigned long error = LastSocketError();
    return fail(
        "BluetoothRequiresPairedDevice is set, but the Bluetooth socket cannot demand authentication and "
        "encryption (error code " +
            std::to_string(error) + "): no Bluetooth is served",
        nullptr, 0);
  }
  if (!ListenOn(listener, 1)) return fail("Could not listen on BT socket", "Listen error: %u\n", LastSocketError());
  record.instanceName = kBluetoothServiceInstanceName;
  record.comment = kBluetoothServiceComment;
  record.serviceClassId = kBluetoothServiceClassId;
  if (!RegisterBluetoothService(record)) {
    const unsigned long error = LastSocketError();
    if (report) Trace("Service registration failed....");
    return fail("Failed to register BT Service! Error code: " + std::to_string(error), nullptr, 0);
  }
  Trace("\nService registration Successful....\n");
  return true;
}

// Serves one phone after another until the servers stop or an accept fails (the radio switched off
// or gone); true when one was served.
bool ServeUntilAcceptFails(ServerRun& run, ConnectionDeadlines& deadlines, const Logger& logger,
                           const std::string& computerName, const std::string& computerId) {
  SocketSlot& btListenSocket = run.Sockets().btListen;
  SocketSlot& btClientSocket = run.Sockets().btClient;
  bool served = false;
  Trace("\nBefore accept.........");
  while (run.Running()) {
    const Socket connection = AcceptConnection(btListenSocket.Load(), nullptr);
    if (connection == kInvalidSocket) break;
    served = true;
    btClientSocket.Store(connection);
    SetIdleTimeout(connection, run.Timings().connectionMilliseconds);
    deadlines.Watch(connection, std::string());
    ServeConnection(run, deadlines, connection, logger, computerName, computerId);
    deadlines.Forget(connection);
    btClientSocket.Close();
  }
  return served;
}

// The radio may be missing at the start (a stack that comes up late, a USB adapter plugged in later)
// or go away (switched off at the lock screen): the listener is made again after a pause, short at
// first and doubling, until the servers stop.
std::uint32_t ServeBluetooth(ServerRun& run, const Logger& logger) {
  SocketSlot& btListenSocket = run.Sockets().btListen;
  if (run.Store() == nullptr) return 1;
  const std::string computerName = run.ReplyComputerName();
  const std::string computerId = ComputerIdOf(run.Store());

  // One phone at a time, under the same deadlines as a TCP connection.
  ConnectionDeadlines deadlines(run.Timings());
  if (!deadlines.Start()) {
    logger.Log("Could not start Bluetooth deadlines");
    return 1;
  }
  RetryBackOff backOff;
  bool openFailed = false;
  bool acceptFailureLogged = false;
  bool startReported = false;
  while (run.Running()) {
    BluetoothServiceRecord record;
    if (!OpenListener(logger, run.Settings(), btListenSocket, record, !openFailed)) {
      if (!openFailed) {
        logger.Log("Bluetooth is not served for now; trying again until it can be");
        ReportSecurityEvent(SecurityEvent::ServersNotStarted,
                            {"Bluetooth", "no radio serves it for now; trying again until one can"});
      }
      openFailed = true;
      btListenSocket.Close();
      run.PauseWhileRunning(backOff.Next());
      continue;
    }
    if (openFailed) logger.Log("Bluetooth listening again");
    if (openFailed || !startReported) ReportSecurityEvent(SecurityEvent::ServersStarted, {"Bluetooth"});
    startReported = true;
    openFailed = false;
    const bool served = ServeUntilAcceptFails(run, deadlines, logger, computerName, computerId);
    const unsigned long acceptError = LastSocketError();
    WithdrawBluetoothService(record);
    btListenSocket.Close();
    if (!run.Running()) break;
    // A listener that serves nobody before failing again is the same streak: logged once.
    if (served) {
      backOff.Reset();
      acceptFailureLogged = false;
    }
    if (!acceptFailureLogged)
      logger.Log("Bluetooth accept failed (error code " + std::to_string(acceptError) + "); the socket is made again");
    acceptFailureLogged = true;
    run.PauseWhileRunning(backOff.Next());
  }
  deadlines.Stop();
  logger.Log("Leaving BT Thread");
  return 0;
}

}  // namespace

std::uint32_t BluetoothServerThread(void* parameter) {
  const Logger logger("bt", 4);
  auto* run = static_cast<ServerRun*>(parameter);
  if (run == nullptr || !SocketStartup(2, 2)) {
    logger.Log("Leaving BT Thread");
    return 0;
  }
  const std::uint32_t code = ServeBluetooth(*run, logger);
  // The thread owns its listening socket, also when it stopped at a set-up step.
  run->Sockets().btListen.Close();
  SocketCleanup();
  return code;
}

}  // namespace tavrin
