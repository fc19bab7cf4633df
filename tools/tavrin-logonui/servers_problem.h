#pragma once
#include <string>

#include "server_readiness.h"

namespace tavrin::logonui {

// What the host knows about why the module's servers are not all listening.
struct ServersFindings {
  ServerStatus status;
  std::string tcpHolder;  // another process holding the TCP port (PortHolder), or empty
  std::string udpHolder;
  std::string unwritableFolder;  // a data folder the module must write into but cannot, or empty
  std::string programData;       // where the module keeps its data (the switch file's folder)
};

// The likeliest cause in a sentence an administrator can act on; empty when every server listens.
// A port taken by another program comes first, then a folder that cannot be written, else the
// module's log says more.
std::string ServersProblem(const ServersFindings& findings);

}  // namespace tavrin::logonui
