#include <cstdio>
#include <memory>
#include <string>

#include "base/build_settings.h"
#include "commands/command_session.h"
#include "discovery/scan_response_handler.h"
#include "discovery/server_identity.h"
#include "logging/logger.h"
#include "platform/bluetooth.h"
#include "servers/bluetooth_service_class.h"
#include "servers/connection_activity.h"
#include "servers/connection_deadlines.h"
#include "servers/server_group.h"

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
void ServeConnection(ServerGroup& group, ConnectionDeadlines& deadlines, Socket connection, const Logger& logger,
                     const std::string& computerName, const std::string& computerId) {
  auto scan =
      std::make_unique<CScanResponseCommHandler>(connection, TransportMode::Bluetooth, computerName, computerId);
  scan->SetLogger(logger);
  scan->Handle();
  // The link is secure from the start: like a proven TCP connection, the phone owes its command at
  // once, so a silent peer does not hold the one session.
  deadlines.AwaitCommand(connection);

  auto session =
      std::make_unique<CCompManageCommHandler>(connection, TransportMode::Bluetooth, nullptr, group.Accounts());
  ConnectionActivity activity(deadlines, connection);
  session->SetLogger(logger);
  session->SetMessageWatch(&activity);
  session->MarkSecure();
  session->Handle();
}

// Opens the RFCOMM listener into its slot, binds it to any channel, demands authentication and
// encryption when the settings ask for a paired device, listens and registers the service under the
// module's service class in record; false (after its log and console lines) on failure. An
// administrator who asked for paired devices gets no Bluetooth at all rather than one without the
// demand. The thread closes the slot on its way out, after a failure here too.
bool OpenListener(const Logger& logger, const ModuleSettings& settings, SocketSlot& slot,
                  BluetoothServiceRecord& record) {
  const Socket listener = CreateRfcommSocket();
  const unsigned long createError = LastSocketError();
  slot.Store(listener);
  if (listener == kInvalidSocket) {
    logger.Log("Invalid Bluetooth socket");
    Trace("Failed to get bluetooth socket! %u\n", createError);
    return false;
  }
  if (!QueryRfcommProtocolInfo(listener)) {
    logger.Log("Could not get Bluetooth socket sockopt");
    Trace("GetSockOpt error: %u\n", LastSocketError());
    return false;
  }
  if (!BindRfcommAnyChannel(listener)) {
    logger.Log("Could not bind BT socket - Bluetooth may be off");
    Trace("Bind error: %u\n", LastSocketError());
    return false;
  }
  Trace("\nBinding Successful....\n");
  if (GetRfcommLocalAddress(listener, record.address)) {
    std::printf("Local Bluetooth device is %04x%08x \nServer channel = %d\n",
                static_cast<unsigned>((record.address.deviceAddress >> 32) & 0xFFFF),
                static_cast<unsigned>(record.address.deviceAddress & 0xFFFFFFFFu),
                static_cast<int>(record.address.channel));
    std::fflush(stdout);
  }
  if (!GetRfcommLocalAddress(listener, record.address)) {
    logger.Log("Could not get BT socket name");
    Trace("GetSockName error: %u\n", LastSocketError());
    return false;
  }
  if (settings.bluetoothRequiresPairedDevice && !RequireAuthenticationAndEncryption(listener)) {
    const unsigned long error = LastSocketError();
    logger.Log(
        "BluetoothRequiresPairedDevice is set, but the Bluetooth socket cannot demand authentication and "
        "encryption (error code " +
        std::to_string(error) + "): no Bluetooth is served");
    return false;
  }
  if (!ListenOn(listener, 1)) {
    logger.Log("Could not listen on BT socket");
    Trace("Listen error: %u\n", LastSocketError());
    return false;
  }
  record.instanceName = kBluetoothServiceInstanceName;
  record.comment = kBluetoothServiceComment;
  record.serviceClassId = kBluetoothServiceClassId;
  if (!RegisterBluetoothService(record)) {
    const unsigned long error = LastSocketError();
    Trace("Service registration failed....");
    logger.Log("Failed to register BT Service! Error code: " + std::to_string(error));
    return false;
  }
  Trace("\nService registration Successful....\n");
  return true;
}

std::uint32_t ServeBluetooth(ServerGroup& group, const Logger& logger) {
  SocketSlot& btListenSocket = group.Sockets().btListen;
  SocketSlot& btClientSocket = group.Sockets().btClient;
  BluetoothServiceRecord record;
  if (!OpenListener(logger, group.Settings(), btListenSocket, record)) return 1;

  std::string computerName;
  if (group.Store() == nullptr || !ComputerNameForReplies(computerName)) {
    WithdrawBluetoothService(record);
    btListenSocket.Close();
    return 1;
  }
  const std::string computerId = ComputerIdOf(group.Store());

  // One phone at a time, under the same deadlines as a TCP connection.
  ConnectionDeadlines deadlines(group.Timings());
  if (!deadlines.Start()) {
    logger.Log("Could not start Bluetooth deadlines");
    WithdrawBluetoothService(record);
    return 1;
  }
  Trace("\nBefore accept.........");
  while (group.Running()) {
    const Socket connection = AcceptConnection(btListenSocket.Load(), nullptr);
    if (connection == kInvalidSocket) continue;
    btClientSocket.Store(connection);
    SetIdleTimeout(connection, group.Timings().connectionMilliseconds);
    deadlines.Watch(connection, std::string());
    ServeConnection(group, deadlines, connection, logger, computerName, computerId);
    deadlines.Forget(connection);
    btClientSocket.Close();
  }
  deadlines.Stop();
  WithdrawBluetoothService(record);
  logger.Log("Leaving BT Thread");
  return 0;
}

}  // namespace

std::uint32_t BluetoothServerThread(void* parameter) {
  const Logger logger("bt", 4);
  auto* group = static_cast<ServerGroup*>(parameter);
  if (group == nullptr || !SocketStartup(2, 2)) {
    logger.Log("Leaving BT Thread");
    return 0;
  }
  const std::uint32_t code = ServeBluetooth(*group, logger);
  // The thread owns its listening socket, also when it stopped at a set-up step.
  group->Sockets().btListen.Close();
  SocketCleanup();
  return code;
}

}  // namespace tavrin
