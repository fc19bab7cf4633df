#include "servers_problem.h"

#include <vector>

namespace tavrin::logonui {

std::string ServersProblem(const ServersFindings& findings) {
  const ServerStatus& status = findings.status;
  if (status.AllUp()) return {};
  std::vector<std::string> taken;
  if (!status.tcp && !findings.tcpHolder.empty()) taken.push_back("TCP port 4009 is taken by " + findings.tcpHolder);
  if (!status.udp && !status.udpSwitchedOff && !findings.udpHolder.empty())
    taken.push_back("UDP port 4009 is taken by " + findings.udpHolder);
  if (!taken.empty()) {
    std::string text = taken.front();
    if (taken.size() > 1) text += "; " + taken.back();
    return text + ": stop that program, then start the host again";
  }
  if (!findings.unwritableFolder.empty()) {
    return "the data folder " + findings.unwritableFolder +
           " cannot be written: the module keeps its identity, pairings and records there";
  }
  const std::string folder = findings.programData + "/Tavrin";
  return "the module's servers did not start; see its log: start the host with --enable-logs (or create " + folder +
         "/enable_logs.log), then read " + folder + "/logs";
}

}  // namespace tavrin::logonui
