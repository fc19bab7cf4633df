#include "provider/pairing_window_watch.h"

#include <utility>

#include "base/module_thread.h"

namespace tavrin {

namespace {

void TellEachChange(PairingWindow& window, CredentialsReceiver* receiver, std::uint64_t seen) {
  while (const auto state = window.AwaitChange(seen)) {
    seen = *state;
    if (receiver != nullptr) receiver->NotifyCredentialsChanged();
  }
}

}  // namespace

PairingWindowWatch::PairingWindowWatch(std::shared_ptr<void> owner, PairingWindow& window,
                                       CredentialsReceiver* receiver) noexcept
    : window_(window) {
  // The state when the watch is made, read before the thread starts, so that a change made before
  // the thread first runs is still told.
  const std::uint64_t firstState = window.State();
  thread_ = StartModuleThread([owner = std::move(owner), &window, receiver, firstState] {
    TellEachChange(window, receiver, firstState);
    return std::uint32_t{0};
  });
}

PairingWindowWatch::~PairingWindowWatch() { window_.StopWaiting(); }

void PairingWindowWatch::WaitForThread() noexcept {
  if (thread_) thread_->WaitFor(kWaitWithoutLimit);
}

}  // namespace tavrin
