#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::logonui {

// Which of the servers the module started in this process are up: this process listens on the TCP
// port and has the UDP port bound (IPv4), and the Bluetooth server listens on an RFCOMM channel
// whose service record is advertised. Sockets of other processes do not count, so a port held by
// another program is never taken for the module's.
struct ServerStatus {
  bool tcp = false;
  bool udp = false;
  // Null where there is nothing to wait for: no radio, or a system whose Bluetooth sockets the
  // host cannot see (Windows).
  std::optional<bool> bluetooth;
  // The module's settings switched discovery off: UDP is not waited for (its Bluetooth switched off
  // is a null bluetooth).
  bool udpSwitchedOff = false;
  // The process is not in the console session, so the module starts no server: none is waited for.
  bool allSwitchedOff = false;

  bool AllUp() const { return allSwitchedOff || (tcp && (udp || udpSwitchedOff) && bluetooth.value_or(true)); }
};
ServerStatus ReadServerStatus(std::uint16_t port);

// Another process that holds the TCP port listening, or the UDP port bound, on any IPv4 address:
// "process 1234 (nc)"; empty when none does, or when the system does not say (Wine).
std::string PortHolder(std::uint16_t port, bool tcp);

}  // namespace tavrin::logonui
