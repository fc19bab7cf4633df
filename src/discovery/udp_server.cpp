#include <memory>

#include "discovery/scan_response_handler.h"
#include "discovery/server_identity.h"
#include "logging/logger.h"
#include "provider/server_host.h"
#include "transport/server_state.h"
#include "transport/server_threads.h"

namespace tavrin {

std::uint32_t UdpServerThread(void* parameter) {
  const Logger logger("udp", 3);
  auto* host = static_cast<ServerHost*>(parameter);
  if (host == nullptr) return 0;

  const Socket s = CreateIpv4DatagramSocket();
  udpSocket.Store(s);
  if (s == kInvalidSocket) {
    logger.Log("Invalid UDP Socket");
    return 1;
  }
  if (!BindIpv4Any(s, kServerPort)) {
    logger.Log("Could not bind UDP socket");
    udpSocket.Close();
    return 1;
  }
  if (host->Store() == nullptr) {
    logger.Log("Could not get the Unique ID");
    udpSocket.Close();
    return 1;
  }
  std::string computerName;
  if (!ComputerNameForReplies(computerName)) {
    udpSocket.Close();
    return 1;
  }

  auto handler = std::make_unique<CScanResponseCommHandler>(s, TransportMode::Udp, computerName, ComputerIdOf(*host));
  handler->SetLogger(logger);
  while (serversRunning.load()) handler->Handle();
  udpSocket.Close();
  logger.Log("Leaving UDP Thread");
  return 0;
}

}  // namespace tavrin
