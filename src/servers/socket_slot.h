#pragma once
#include <mutex>

#include "platform/sockets.h"

namespace tavrin {

// A socket that a server thread owns and the servers' stop, on LogonUI's thread, wakes. The lock
// orders the owner's close against the stop's shut-down or close, so a socket is closed once and
// never touched after its number may have been reused.
class SocketSlot {
 public:
  void Store(Socket s) noexcept;
  Socket Load() const noexcept;
  // The owner's close (no-op when the stop already closed it).
  void Close() noexcept;
  // The stop on a listening or datagram socket: wakes its thread's accept or recvfrom.
  void Interrupt() noexcept;
  // The stop on a connection: shuts it down both ways; the owner closes it.
  void ShutDown() noexcept;

 private:
  mutable std::mutex lock_;
  Socket socket_ = kInvalidSocket;
};

}  // namespace tavrin
