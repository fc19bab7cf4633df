#pragma once
// Windows side only: the service record that WSASetServiceW registers and withdraws.
#include <winsock2.h>
#include <ws2bth.h>

#include <string>

#include "platform/bluetooth.h"

namespace tavrin::win32 {

// The braced GUID text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hexadecimal digits in either
// case). False for anything else.
bool ParseBracedGuid(const std::string& text, GUID& out) noexcept;

// A WSAQUERYSETW in the NS_BTH name space with everything its pointers point at: the instance name,
// the service class, the comment, and one CSADDR_INFO whose local address is the listener's
// SOCKADDR_BTH (the radio's address and the channel, family AF_BTH), with no remote address, for a
// stream socket of protocol BTHPROTO_RFCOMM. Version, provider, context, protocols, query text, output
// flags and blob stay empty. It points into itself, so it is neither copied nor moved.
struct ServiceRegistration {
  ServiceRegistration() = default;
  ServiceRegistration(const ServiceRegistration&) = delete;
  ServiceRegistration& operator=(const ServiceRegistration&) = delete;

  WSAQUERYSETW querySet{};
  CSADDR_INFO address{};
  SOCKADDR_BTH local{};
  GUID serviceClass{};
  WideString instanceName;
  WideString comment;
};

// Fills registration from record. False (with WSAEINVAL as the last socket error) when the service
// class is not braced GUID text or a text holds a zero unit.
bool BuildServiceRegistration(const BluetoothServiceRecord& record, ServiceRegistration& registration) noexcept;

}  // namespace tavrin::win32
