#pragma once
#include <string>

namespace tavrin {

// Told of each complete message a stream channel receives, so its server can follow the
// connection's deadlines. Called on the receiving thread.
class MessageWatch {
 public:
  virtual void MessageReceived() noexcept = 0;
  // The session has sent its last reply: what it still does (telling LogonUI, freeing TLS) needs no
  // more of the peer, whose next connection may come at once.
  virtual void SessionEnding() noexcept = 0;
  // The peer proved the certificate pinned for uuid: a phone holds one session at a time, so an
  // older one of the same uuid is ended.
  virtual void SessionProven(const std::string& uuid) noexcept = 0;
  // A secure session replied and goes on: its peer owes the next message within the command bound.
  virtual void NextMessageDue() noexcept = 0;

 protected:
  ~MessageWatch() = default;
};

}  // namespace tavrin
