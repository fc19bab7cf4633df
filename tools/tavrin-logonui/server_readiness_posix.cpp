// Linux: the process's socket inodes (/proc/self/fd) looked up in the kernel's socket tables
// (/proc/net/tcp, udp, unix); the Bluetooth stand-in's radio is the folder TAVRIN_BLUETOOTH_DIR.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// The inodes of the IPv4 sockets bound to any address on the port: TCP listeners (tcp) or unconnected
// UDP sockets, states 0A and 07 in the kernel's tables.
std::set<std::string> PortSocketInodes(std::uint16_t port, bool tcp) {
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
