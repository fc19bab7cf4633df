#include "servers/socket_slot.h"

namespace tavrin {

void SocketSlot::Store(Socket s) noexcept {
  MutexLock guard(lock_);
  socket_ = s;
}

Socket SocketSlot::Load() const noexcept {
  MutexLock guard(lock_);
  return socket_;
}

void SocketSlot::Close() noexcept {
  MutexLock guard(lock_);
  if (socket_ != kInvalidSocket) SocketClose(socket_);
  socket_ = kInvalidSocket;
}

void SocketSlot::Interrupt() noexcept {
  MutexLock guard(lock_);
  if (socket_ != kInvalidSocket && InterruptSocket(socket_)) socket_ = kInvalidSocket;
}

void SocketSlot::ShutDown() noexcept {
  MutexLock guard(lock_);
  if (socket_ != kInvalidSocket) SocketShutdown(socket_);
}

void SocketSlot::WakeUp() noexcept {
  MutexLock guard(lock_);
  if (socket_ != kInvalidSocket) SendWakeUp(socket_);
}

}  // namespace tavrin
