#pragma once

#include "base/mutex.h"
#include "platform/sockets.h"

namespace tavrin {

// A socket that a server thread owns and the servers' stop, on LogonUI's thread, wakes. The lock
// orders the owner's close against the stop's shut-down or close, so a socket is closed once and
// never touched after its number may have been reused.
class SocketSlot {
 public:
  void Store(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  Socket Load() const noexcept TAVRIN_EXCLUDES(lock_);
  // The owner's close (no-op when the stop already closed it).
  void Close() noexcept TAVRIN_EXCLUDES(lock_);
  // The stop on a listening or datagram socket: wakes its thread's accept or recvfrom.
  void Interrupt() noexcept TAVRIN_EXCLUDES(lock_);
  // The stop on a connection: shuts it down both ways; the owner closes it.
  void ShutDown() noexcept TAVRIN_EXCLUDES(lock_);
  // The stop on a poll's wake-up socket (OpenWakeUpSocket): makes it readable; the owner closes it.
  void WakeUp() noexcept TAVRIN_EXCLUDES(lock_);

 private:
  mutable Mutex lock_;
  Socket socket_ TAVRIN_GUARDED_BY(lock_) = kInvalidSocket;
};

}  // namespace tavrin
