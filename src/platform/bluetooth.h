#pragma once
#include <cstdint>
#include <string>

#include "platform/sockets.h"
#include "platform/wide_text.h"

namespace tavrin {

// The address an RFCOMM listener is bound to: the local radio's 48-bit device address and the
// channel the stack assigned.
struct BluetoothLocalAddress {
  std::uint64_t deviceAddress = 0;
  std::uint32_t channel = 0;
};

// What the service record advertises (WSASetServiceW in the NS_BTH name space).
struct BluetoothServiceRecord {
  WideString instanceName;
  WideString comment;
  std::string serviceClassId;  // braced GUID text, e.g. "{12345678-...}"
  BluetoothLocalAddress address;
};

// An RFCOMM stream socket (AF_BTH, BTHPROTO_RFCOMM). kInvalidSocket when the PC has no radio.
Socket CreateRfcommSocket() noexcept;

// The protocol-information query (SO_PROTOCOL_INFOW); only its success matters.
bool QueryRfcommProtocolInfo(Socket s) noexcept;

// Binds to any local radio on a channel the stack picks (BT_PORT_ANY).
bool BindRfcommAnyChannel(Socket s) noexcept;

// Asks the stack to authenticate and encrypt every connection the socket accepts
// (SO_BTH_AUTHENTICATE and SO_BTH_ENCRYPT at SOL_RFCOMM), so only a device paired with the PC can
// connect; on the bound socket, before it listens. False when the stack will not. The stand-in
// records the request as a file "rfcomm-N.paired-only" beside the channel's socket, and refuses it
// when the radio folder holds a file "no-authentication" (a radio that cannot).
bool RequireAuthenticationAndEncryption(Socket s) noexcept;

// Reads the bound address back (getsockname).
bool GetRfcommLocalAddress(Socket s, BluetoothLocalAddress& out) noexcept;

// Registers and withdraws the record. Withdrawing a record that is not registered does nothing.
bool RegisterBluetoothService(const BluetoothServiceRecord& record) noexcept;
void WithdrawBluetoothService(const BluetoothServiceRecord& record) noexcept;

}  // namespace tavrin
