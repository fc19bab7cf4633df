#pragma once
#include <cstdint>
#include <string>

#include "logging/logger.h"
#include "platform/sockets.h"
#include "transport/comm_channel.h"
#include "transport/comm_field.h"
#include "transport/message_watch.h"
#include "transport/receive_codes.h"

namespace tavrin {

// Base of the message handlers. One handler serves one socket on the thread that made it: it keeps
// the reply being built, the last message received, and the byte channel. It neither closes the
// socket nor frees a TLS connection; their owners do.
class CCommunicationHandler {
 public:
  // The channel starts on the connected socket in the given mode (None: every read and write fails).
  explicit CCommunicationHandler(Socket connected, TransportMode mode = TransportMode::None);
  CCommunicationHandler(const CCommunicationHandler&) = delete;
  CCommunicationHandler& operator=(const CCommunicationHandler&) = delete;
  virtual ~CCommunicationHandler() = default;

  // Runs the exchange on the handler's socket until it ends or a receive fails.
  virtual void Handle() {}
  virtual bool IsSecure() { return false; }

  void SetLogger(Logger logger) { logger_ = std::move(logger); }

  // One message from the channel. On 0 it replaces incoming; otherwise incoming stays as it was.
  // In Udp mode peer receives the sender; the other modes ignore it.
  ReceiveCode ReceiveMessage(SocketAddress* peer);
  // Sends outgoing; in Udp mode to peer.
  bool SendMessage(const SocketAddress* peer);

  void AddStringField(const std::string& name, const std::string& value);
  // Takes ownership of buffer, allocated as SetData of CommField expects for type.
  void AddField(unsigned char* buffer, std::int32_t length, CommFieldType type, const std::string& name);
  void AddIntField(const std::string& name, std::int32_t value);
  void ClearOutgoing() { outgoing_.clear(); }

  // The last message received and the reply being built.
  const CommMessage& Incoming() const noexcept { return incoming_; }
  const CommMessage& Outgoing() const noexcept { return outgoing_; }

  TransportMode Mode() const noexcept { return channel_.Mode(); }
  // Moves the channel onto a TLS connection over the handler's socket (borrowed: its owner frees it
  // after UseTls(nullptr)); null only lets go of it.
  void UseTls(SSL* tls) noexcept;
  // Borrowed; told of every complete stream message (null: nobody).
  void SetMessageWatch(MessageWatch* watch) noexcept { channel_.SetMessageWatch(watch); }
  // The socket is non-blocking: see CommChannel::SetNonBlocking.
  void SetNonBlocking(std::uint32_t waitMilliseconds) noexcept { channel_.SetNonBlocking(waitMilliseconds); }
  // The peer is proven by the link itself (a Bluetooth session starts secure).
  void MarkSecure() noexcept { secure_ = true; }

 protected:
  const Logger& GetLogger() const { return logger_; }
  Socket HandlerSocket() const { return socket_; }
  CommChannel& Channel() noexcept { return channel_; }
  bool Secured() const noexcept { return secure_; }
  void ClearMessages() noexcept {
    incoming_.clear();
    outgoing_.clear();
  }

 private:
  Logger logger_;
  Socket socket_;
  CommMessage outgoing_;
  CommMessage incoming_;
  bool secure_ = false;
  CommChannel channel_;
};

// Logs "Recevied data from: " and the IP text of address; nothing for a non-IP or empty address.
void LogPeerAddress(const Logger& logger, const SocketAddress& address);

}  // namespace tavrin
