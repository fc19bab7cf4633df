// Windows: a console control handler (Ctrl+C, Ctrl+Break, the console closing). Windows runs it on
// a thread of its own, so the watcher thread is the system's.
#include <windows.h>

#include <mutex>

#include "stop_signals.h"

namespace tavrin::logonui {

namespace {

// The console handler takes no context: what the one started watcher reports to is kept here.
std::mutex watchMutex;
std::function<void()> watchOnStop;
bool watchReported = false;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(watchMutex);
  if (watchOnStop && !watchReported) {
    watchReported = true;
    watchOnStop();
  }
  return TRUE;
}

}  // namespace

struct StopSignals::State {
  bool started = false;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {}

StopSignals::~StopSignals() {
  if (!state_->started) return;
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(watchMutex);
  watchOnStop = nullptr;
}

bool StopSignals::Start(std::function<void()> onStop) {
  std::lock_guard<std::mutex> lock(watchMutex);
  if (watchOnStop) return false;  // one watcher per process, as there is one console
  watchOnStop = std::move(onStop);
  watchReported = false;
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    watchOnStop = nullptr;
    return false;
  }
  state_->started = true;
  return true;
}

}  // namespace tavrin::logonui
