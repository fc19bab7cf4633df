#pragma once
#include <functional>
#include <memory>

namespace tavrin::logonui {

// SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) as one callback on a watcher thread.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // Start before any other thread exists: on POSIX the signals are blocked in this thread, so every
  // thread made later (the module's servers too) leaves them to the watcher. onStop runs once.
  bool Start(std::function<void()> onStop);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavrin::logonui
