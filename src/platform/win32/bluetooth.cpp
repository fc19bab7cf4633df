#include "platform/bluetooth.h"

#include <winsock2.h>
#include <ws2bth.h>

#include "platform/win32/bluetooth_registration.h"
#include "platform/win32/socket_create.h"

// Our declarations of the RFCOMM security options, from Microsoft's documentation of ws2bth.h,
// where a toolchain's header lacks them.
#ifndef SOL_RFCOMM
#define SOL_RFCOMM BTHPROTO_RFCOMM
#endif
#ifndef SO_BTH_AUTHENTICATE
#define SO_BTH_AUTHENTICATE 0x80000001
#endif
#ifndef SO_BTH_ENCRYPT
#define SO_BTH_ENCRYPT 0x00000002
#endif

namespace tavrin {

namespace {

SOCKET Native(Socket s) { return static_cast<SOCKET>(s); }

// Registers or withdraws the record; the last socket error tells why it failed.
bool SetService(const BluetoothServiceRecord& record, WSAESETSERVICEOP operation) {
  win32::ServiceRegistration registration;
  if (!win32::BuildServiceRegistration(record, registration)) return false;
  return WSASetServiceW(&registration.querySet, operation, 0) == 0;
}

}  // namespace

static_assert(sizeof(SOCKADDR_BTH) == 30, "the Bluetooth socket address is packed");

Socket CreateRfcommSocket() noexcept { return win32::CreateSocket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM); }

bool QueryRfcommProtocolInfo(Socket s) noexcept {
  if (s == kInvalidSocket) return false;
  WSAPROTOCOL_INFOW info{};
  int length = sizeof info;
  return ::getsockopt(Native(s), SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &length) == 0;
}

bool BindRfcommAnyChannel(Socket s) noexcept {
  if (s == kInvalidSocket) return false;
  // Any local radio (address 0), no service class, a channel the stack picks.
  SOCKADDR_BTH local{};
  local.addressFamily = AF_BTH;
  local.btAddr = 0;
  local.port = BT_PORT_ANY;
  return ::bind(Native(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool RequireAuthenticationAndEncryption(Socket s) noexcept {
  if (s == kInvalidSocket) return false;
  // Each option takes a ULONG, TRUE to demand it of every connection accepted.
  const ULONG on = TRUE;
  for (const int option : {static_cast<int>(SO_BTH_AUTHENTICATE), static_cast<int>(SO_BTH_ENCRYPT)}) {
    if (::setsockopt(Native(s), SOL_RFCOMM, option, reinterpret_cast<const char*>(&on), sizeof on) != 0) return false;
  }
  return true;
}

bool GetRfcommLocalAddress(Socket s, BluetoothLocalAddress& out) noexcept {
  if (s == kInvalidSocket) return false;
  SOCKADDR_BTH local{};
  int length = sizeof local;
  if (::getsockname(Native(s), reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  out.deviceAddress = local.btAddr;
  out.channel = local.port;
  return true;
}

bool RegisterBluetoothService(const BluetoothServiceRecord& record) noexcept {
  return SetService(record, RNRSERVICE_REGISTER);
}

void WithdrawBluetoothService(const BluetoothServiceRecord& record) noexcept { SetService(record, RNRSERVICE_DELETE); }

}  // namespace tavrin
