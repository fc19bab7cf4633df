#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "stop_signals.h"

namespace tavrin::logonui {

struct StopSignals::State {
  sigset_t signals{};
  std::atomic<bool> closing{false};
  std::atomic<bool> finished{false};
  std::thread watcher;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {}

StopSignals::~StopSignals() {
  if (!state_->watcher.joinable()) return;
  // Wakes a watcher still waiting with a signal it waits for; closing tells it not to report a stop.
  state_->closing.store(true);
  if (!state_->finished.load()) ::pthread_kill(state_->watcher.native_handle(), SIGTERM);
  state_->watcher.join();
}

bool StopSignals::Start(std::function<void()> onStop) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr) != 0) return false;
  State* state = state_.get();
  state_->watcher = std::thread([state, onStop = std::move(onStop)] {
    int received = 0;
    while (::sigwait(&state->signals, &received) != 0) {
    }
    state->finished.store(true);
    if (!state->closing.load()) onStop();
  });
  return true;
}

}  // namespace tavrin::logonui
