// Windows: the system's TCP listener and UDP endpoint tables with their owning process, looked up
// for this process. Wine reports no owner (process id 0, which owns no socket on Windows) for every
// socket, so there an unowned row counts as ours. The module's Bluetooth server is not seen.
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server_readiness.h"

namespace tavrin::logonui {

namespace {

// The table the call fills, grown as it asks (the tables change between calls).
template <typename Fill>
std::vector<unsigned char> ReadTable(Fill fill) {
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(table.size());
    const DWORD result = fill(table.data(), &size);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    table.resize(static_cast<std::size_t>(size) + 4096);
  }
  return {};
}

// Bound to any IPv4 address on the port (the port is in network order in the low 16 bits).
bool AnyAddressOnPort(DWORD address, DWORD portField, std::uint16_t port) {
  return address == INADDR_ANY && ::ntohs(static_cast<u_short>(portField)) == port;
}

bool OwnedByUs(DWORD owner) { return owner == ::GetCurrentProcessId() || owner == 0; }

// The owning process of each TCP listener (tcp) or UDP socket bound to any IPv4 address on the port.
std::vector<DWORD> PortOwners(std::uint16_t port, bool tcp) {
  std::vector<DWORD> owners;
  if (tcp) {
    const auto table = ReadTable([](void* data, DWORD* size) {
      return ::GetExtendedTcpTable(data, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    });
    if (table.empty()) return owners;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (row.dwState == MIB_TCP_STATE_LISTEN && AnyAddressOnPort(row.dwLocalAddr, row.dwLocalPort, port)) {
        owners.push_back(row.dwOwningPid);
      }
    }
    return owners;
  }
  const auto table = ReadTable([](void* data, DWORD* size) {
    return ::GetExtendedUdpTable(data, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
  });
  if (table.empty()) return owners;
  const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_UDPROW_OWNER_PID& row = rows->table[i];
    if (AnyAddressOnPort(row.dwLocalAddr, row.dwLocalPort, port)) owners.push_back(row.dwOwningPid);
  }
  return owners;
}

bool OwnsSocketOnPort(std::uint16_t port, bool tcp) {
  const std::vector<DWORD> owners = PortOwners(port, tcp);
  return std::any_of(owners.begin(), owners.end(), OwnedByUs);
}

// The process holding a row: "process 1234 (name.exe)".
std::string ProcessText(DWORD pid) {
  std::string text = "process " + std::to_string(pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return text;
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (::QueryFullProcessImageNameW(process, 0, path, &size)) {
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != 0; ++c) {
      if (*c == L'\\') name = c + 1;
    }
    char narrow[MAX_PATH * 3] = {};
    if (::WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) {
      text += std::string(" (") + narrow + ")";
    }
  }
  ::CloseHandle(process);
  return text;
}

}  // namespace

ServerStatus ReadServerStatus(std::uint16_t port) {
  ServerStatus status;
  status.tcp = OwnsSocketOnPort(port, true);
  status.udp = OwnsSocketOnPort(port, false);
  return status;
}

std::string PortHolder(std::uint16_t port, bool tcp) {
  const DWORD self = ::GetCurrentProcessId();
  // Wine names no owner (0): it cannot say who holds the port.
  for (const DWORD owner : PortOwners(port, tcp)) {
    if (owner != self && owner != 0) return ProcessText(owner);
  }
  return {};
}

}  // namespace tavrin::logonui
