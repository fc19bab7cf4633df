#include "provider/pairing_window_watch.h"

#include "servers/server_group.h"

namespace tavrin {

PairingWindowWatch::PairingWindowWatch(PairingWindow& window, CredentialsReceiver* receiver) noexcept
    : window_(window), receiver_(receiver), firstState_(window.State()), thread_(StartThread(ThreadProcedure, this)) {}

PairingWindowWatch::~PairingWindowWatch() {
  window_.StopWaiting();
  if (thread_) thread_->WaitFor(kThreadStopWaitMilliseconds);
}

std::uint32_t PairingWindowWatch::ThreadProcedure(void* self) {
  static_cast<PairingWindowWatch*>(self)->Run();
  return 0;
}

void PairingWindowWatch::Run() {
  std::uint64_t seen = firstState_;
  while (const auto state = window_.AwaitChange(seen)) {
    seen = *state;
    if (receiver_ != nullptr) receiver_->NotifyCredentialsChanged();
  }
}

}  // namespace tavrin
