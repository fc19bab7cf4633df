#pragma once
#include <cstdint>
#include <string>

#include "logging/logger.h"
#include "platform/sockets.h"
#include "transport/comm_channel.h"
#include "transport/comm_field.h"

namespace tavrin {

// Base of the message handlers. One handler serves one socket on the thread that made it: it keeps
// the reply being built, the last message received, and the byte channel. It neither closes the
// socket nor frees a TLS connection; their owners do.
class CCommunicationHandler {
 public:
  explicit CCommunicationHandler(Socket connected);
  CCommunicationHandler(const CCommunicationHandler&) = delete;
  CCommunicationHandler& operator=(const CCommunicationHandler&) = delete;
  virtual ~CCommunicationHandler() = default;

  // Runs the exchange on the handler's socket until it ends or a receive fails.
  virtual void Handle() {}
  virtual bool IsSecure() { return false; }

  void SetLogger(Logger logger) { logger_ = std::move(logger); }

  // One message from the channel. On 0 it replaces incoming; otherwise incoming stays as it was.
  // In Udp mode peer receives the sender; the other modes ignore it.
  int ReceiveMessage(SocketAddress* peer);
  // Sends outgoing; in Udp mode to peer.
  bool SendMessage(const SocketAddress* peer);

  void AddStringField(const std::string& name, const std::string& value);
  // Takes ownership of buffer, allocated as SetData of CommField expects for type.
  void AddField(unsigned char* buffer, std::int32_t length, CommFieldType type, const std::string& name);
  void AddIntField(const std::string& name, std::int32_t value);
  void ClearOutgoing() { outgoing.clear(); }

  CommMessage outgoing;
  CommMessage incoming;
  std::int32_t secure = 0;
  CommChannel channel;

 protected:
  const Logger& GetLogger() const { return logger_; }
  Socket HandlerSocket() const { return socket_; }

 private:
  Logger logger_;
  Socket socket_;
};

// Logs "Recevied data from: " and the IP text of address; nothing for a non-IP or empty address.
void LogPeerAddress(const Logger& logger, const SocketAddress& address);

}  // namespace tavrin
