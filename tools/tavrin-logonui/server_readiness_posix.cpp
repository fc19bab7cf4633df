// Linux: the process's socket inodes (/proc/self/fd) looked up among the port's sockets, which the
// kernel's socket diagnostics list (its text tables, /proc/net/tcp and udp, where it does not: each
// read of those walks every socket of the system, about 10 ms in a network namespace); the Bluetooth
// stand-in's radio is the folder TAVRIN_BLUETOOTH_DIR, its sockets in /proc/net/unix.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "host_system.h"
#include "server_readiness.h"

namespace tavrin::logonui {

namespace {

namespace fs = std::filesystem;

// The socket inodes of a process's descriptors (its /proc/<pid>/fd folder).
std::set<std::string> SocketInodes(const fs::path& descriptors) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (!linkError && target.rfind("socket:[", 0) == 0 && target.back() == ']') {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

std::set<std::string> OwnSocketInodes() { return SocketInodes("/proc/self/fd"); }

std::vector<std::vector<std::string>> TableRows(const char* path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    rows.push_back(std::move(row));
  }
  return rows;
}

constexpr unsigned kTcpListen = 10;  // the kernel's socket states: TCP_LISTEN,
constexpr unsigned kClosed = 7;      // and TCP_CLOSE, which an unconnected UDP socket is in
constexpr int kMostDiagnosisReads = 1024;

// The same inodes from the kernel's socket diagnostics, asked for the sockets in that one state only
// (a listener's dump skips the established connections); nullopt when the kernel does not answer.
std::optional<std::set<std::string>> DiagnosedPortInodes(std::uint16_t port, bool tcp) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
  ask.request.idiag_states = 1u << (tcp ? kTcpListen : kClosed);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::set<std::string>> inodes;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    std::set<std::string> found;
    alignas(nlmsghdr) char buffer[32768];  // a dump part is at most 32 KiB
    bool done = false;
    for (int reads = 0; !done && reads < kMostDiagnosisReads; ++reads) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      const auto length = static_cast<std::size_t>(got);
      for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= length;) {
        const auto* part = reinterpret_cast<const nlmsghdr*>(buffer + offset);
        if (part->nlmsg_len < sizeof(nlmsghdr) || part->nlmsg_len > length - offset) break;
        offset += NLMSG_ALIGN(part->nlmsg_len);
        if (part->nlmsg_type == NLMSG_DONE || part->nlmsg_type == NLMSG_ERROR) {
          done = true;
          if (part->nlmsg_type == NLMSG_DONE) inodes = std::move(found);
          break;
        }
        if (part->nlmsg_type != SOCK_DIAG_BY_FAMILY || part->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          continue;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
        if (ntohs(socket->id.idiag_sport) == port && socket->id.idiag_src[0] == 0) {
          found.insert(std::to_string(socket->idiag_inode));
        }
      }
    }
  }
  ::close(fd);
  return inodes;
}

// The inodes of the IPv4 sockets bound to any address on the port: TCP listeners (tcp) or unconnected
// UDP sockets, states 0A and 07 in the kernel's tables.
std::set<std::string> PortSocketInodes(std::uint16_t port, bool tcp) {
  if (auto diagnosed = DiagnosedPortInodes(port, tcp)) return std::move(*diagnosed);
  char local[32];
  std::snprintf(local, sizeof local, "00000000:%04X", static_cast<unsigned>(port));
  std::set<std::string> inodes;
  for (const auto& row : TableRows(tcp ? "/proc/net/tcp" : "/proc/net/udp")) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    if (row.size() > 9 && row[1] == local && row[3] == (tcp ? "0A" : "07")) inodes.insert(row[9]);
  }
  return inodes;
}

bool OwnsSocketOnPort(std::uint16_t port, bool tcp, const std::set<std::string>& own) {
  const std::set<std::string> onPort = PortSocketInodes(port, tcp);
  return std::any_of(onPort.begin(), onPort.end(), [&](const std::string& inode) { return own.count(inode) != 0; });
}

// A listening local socket of ours whose path lies in the radio folder, with a service record of
// the module's class naming it.
bool BluetoothAdvertised(const fs::path& radio, const std::set<std::string>& own) {
  std::set<std::string> listening;
  for (const auto& row : TableRows("/proc/net/unix")) {
    // Num RefCount Protocol Flags Type St Inode Path; flag 00010000 marks a listening socket.
    if (row.size() > 7 && row[3] == "00010000" && own.count(row[6]) != 0) {
      std::error_code error;
      const fs::path socket = fs::weakly_canonical(row[7], error);
      if (!error && socket.parent_path() == radio) listening.insert(socket.filename().string());
    }
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(radio, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("service-", 0) != 0 || entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    if (!record.is_object()) continue;
    if (record.value("serviceClassId", "") == kBluetoothServiceClassId &&
        listening.count(record.value("socket", "")) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

ServerStatus ReadServerStatus(std::uint16_t port) {
  const std::set<std::string> own = OwnSocketInodes();
  ServerStatus status;
  status.tcp = OwnsSocketOnPort(port, true, own);
  status.udp = OwnsSocketOnPort(port, false, own);
  const auto radio = Environment("TAVRIN_BLUETOOTH_DIR");
  std::error_code error;
  if (radio && fs::is_directory(*radio, error)) {
    status.bluetooth = BluetoothAdvertised(fs::weakly_canonical(*radio, error), own);
  }
  return status;
}

std::string PortHolder(std::uint16_t port, bool tcp) {
  // The inodes of the sockets on the port that are not ours, then the processes holding them.
  const std::set<std::string> own = OwnSocketInodes();
  std::set<std::string> foreign;
  for (const std::string& inode : PortSocketInodes(port, tcp)) {
    if (own.count(inode) == 0) foreign.insert(inode);
  }
  if (foreign.empty()) return {};
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::set<std::string> held = SocketInodes(process.path() / "fd");
    if (std::none_of(held.begin(), held.end(), [&](const std::string& inode) { return foreign.count(inode) != 0; })) {
      continue;
    }
    std::ifstream comm(process.path() / "comm");
    std::string name;
    std::getline(comm, name);
    return "process " + pid + (name.empty() ? std::string() : " (" + name + ")");
  }
  return "another process";  // another user's, whose descriptors this process cannot read
}

}  // namespace tavrin::logonui
