#pragma once
// An identity generation that a test holds: it starts when the module asks for it and ends, with
// the result the test chooses, only when the test lets it. What it shares with the generation's
// thread lives as long as that thread, so a test that fails early never leaves it waiting.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "certificates/tls_identity_preparation.h"

namespace tavrin::testing {

class HeldGeneration {
 public:
  HeldGeneration() : state_(std::make_shared<State>()) {}
  HeldGeneration(const HeldGeneration&) = delete;
  HeldGeneration& operator=(const HeldGeneration&) = delete;
  ~HeldGeneration() { Let(false); }

  // A preparation whose identity is present once a generation succeeded.
  std::shared_ptr<TlsIdentityPreparation> Preparation() const {
    return std::make_shared<TlsIdentityPreparation>(
        TlsIdentityPreparation::Steps{[state = state_] {
                                        const std::lock_guard<std::mutex> guard(state->lock);
                                        return state->made;
                                      },
                                      [state = state_] {
                                        std::unique_lock<std::mutex> lock(state->lock);
                                        ++state->started;
                                        state->changed.notify_all();
                                        state->changed.wait(lock, [&] { return state->let; });
                                        state->let = false;
                                        state->made = state->result;
                                        return state->result;
                                      }});
  }

  // Waits (bounded) until `count` generations have started.
  bool WaitUntilStarted(int count = 1) {
    std::unique_lock<std::mutex> lock(state_->lock);
    return state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state_->started >= count; });
  }
  // Ends the generation under way (or the next one) with this result.
  void Let(bool result) {
    const std::lock_guard<std::mutex> guard(state_->lock);
    state_->result = result;
    state_->let = true;
    state_->changed.notify_all();
  }
  int Started() const {
    const std::lock_guard<std::mutex> guard(state_->lock);
    return state_->started;
  }
  bool Made() const {
    const std::lock_guard<std::mutex> guard(state_->lock);
    return state_->made;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool let = false;
    bool result = false;
    bool made = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::testing
