#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/security_events.h"
#include "discovery/scan_response_handler.h"
#include "discovery/server_identity.h"
#include "logging/logger.h"
#include "servers/peer_admission.h"
#include "servers/retry_back_off.h"
#include "servers/server_group.h"
#include "servers/server_run.h"

namespace tavrin {

namespace {
constexpr std::chrono::milliseconds kUdpPauseSlice{50};
}  // namespace

std::uint32_t UdpServerThread(void* parameter) {
  const Logger logger("udp", 3);
  auto* run = static_cast<ServerRun*>(parameter);
  if (run == nullptr) return 0;
  SocketSlot& udpSocket = run->Sockets().udp;

  // The port may be held for a while (another process, a network not yet up): try again after a
  // pause, logging the streak at its first failure and its end.
  Socket s = kInvalidSocket;
  for (RetryBackOff backOff; s == kInvalidSocket;) {
    if (!run->Running()) return 0;
    s = CreateIpv4DatagramSocket();
    udpSocket.Store(s);
    const char* failure = nullptr;
    if (s == kInvalidSocket) {
      failure = "Invalid UDP Socket";
    } else if (!BindIpv4Any(s, kServerPort)) {
      failure = "Could not bind UDP socket";
      udpSocket.Close();
      s = kInvalidSocket;
    }
    if (failure == nullptr) {
      if (backOff.Failures() > 0)
        logger.Log("UDP socket bound after " + std::to_string(backOff.Failures()) + " failed attempts");
      ReportSecurityEvent(SecurityEvent::ServersStarted, {"UDP port 4009 (discovery)"});
      break;
    }
    if (backOff.Failures() == 0) {
      logger.Log(std::string(failure) + "; trying again until it succeeds");
      ReportSecurityEvent(SecurityEvent::ServersNotStarted,
                          {"UDP port 4009 (discovery)", std::string(failure) + "; trying again until it succeeds"});
    }
    if (!run->PauseWhileRunning(backOff.Next())) return 0;
  }
  if (run->Store() == nullptr) {
    logger.Log("Could not get the Unique ID");
    udpSocket.Close();
    return 1;
  }
  auto handler = std::make_unique<CScanResponseCommHandler>(s, TransportMode::Udp, run->ReplyComputerName(),
                                                            ComputerIdOf(run->Store()));
  handler->SetLogger(logger);
  PeerAdmission admission(run->Settings(), logger);
  handler->SetPeerFilter([&admission](const SocketAddress& peer) { return admission.Admits(peer); });
  while (run->Running()) {
    handler->Handle();
    // Once this second's reads are spent the flood waits in the system's queue, which drops the
    // rest; the wait is cut in slices so that a stop is seen soon.
    for (auto pause = handler->PauseBeforeNextRead(); pause.count() > 0 && run->Running();
         pause = handler->PauseBeforeNextRead()) {
      std::this_thread::sleep_for(std::min(pause, kUdpPauseSlice));
    }
  }
  udpSocket.Close();
  logger.Log("Leaving UDP Thread");
  return 0;
}

}  // namespace tavrin
