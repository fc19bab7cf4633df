#include "servers/socket_slot.h"

namespace tavrin {

void SocketSlot::Store(Socket s) noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  socket_ = s;
}

Socket SocketSlot::Load() const noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return socket_;
}

void SocketSlot::Close() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  if (socket_ != kInvalidSocket) SocketClose(socket_);
  socket_ = kInvalidSocket;
}

void SocketSlot::Interrupt() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  if (socket_ != kInvalidSocket && InterruptSocket(socket_)) socket_ = kInvalidSocket;
}

void SocketSlot::ShutDown() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  if (socket_ != kInvalidSocket) SocketShutdown(socket_);
}

}  // namespace tavrin
