#pragma once

namespace tavrin {

// Told of each complete message a stream channel receives, so its server can follow the
// connection's deadlines. Called on the receiving thread.
class MessageWatch {
 public:
  virtual void MessageReceived() noexcept = 0;

 protected:
  ~MessageWatch() = default;
};

}  // namespace tavrin
