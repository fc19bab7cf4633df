#pragma once
#include "platform/sockets.h"
#include "servers/connection_deadlines.h"
#include "transport/message_watch.h"

namespace tavrin {

// Tells a connection's deadlines of each message its handler receives and of the session's course.
class ConnectionActivity final : public MessageWatch {
 public:
  ConnectionActivity(ConnectionDeadlines& deadlines, Socket connection) noexcept
      : deadlines_(deadlines), connection_(connection) {}
  void MessageReceived() noexcept override { deadlines_.MessageReceived(connection_); }
  void SessionEnding() noexcept override { deadlines_.SessionEnding(connection_); }
  void SessionProven(const std::string& uuid) noexcept override { deadlines_.SessionProven(connection_, uuid); }
  void NextMessageDue() noexcept override { deadlines_.AwaitCommand(connection_); }

 private:
  ConnectionDeadlines& deadlines_;
  const Socket connection_;
};

}  // namespace tavrin
