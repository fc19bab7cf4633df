#pragma once
#include <cstdint>

namespace tavrin::logonui {

// Whether the servers the module started in this process are up: this process listens on the TCP
// port and has the UDP port bound (IPv4), and, when the Bluetooth radio exists, listens on an
// RFCOMM channel whose service record is advertised. Sockets of other processes do not count, so
// a port held by another program is never taken for the module's.
bool ServersReady(std::uint16_t port);

}  // namespace tavrin::logonui
