#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavrin::logonui {

// What wakes the host's LogonUI thread.
enum class HostEvent {
  CredentialsChanged,  // the provider called its event sink, on any thread
  Stop,                // SIGINT or SIGTERM
  WindowsEvents,       // the module wrote to the Event Log (its stand-in), on any thread
};

// Carries events from any thread to the one LogonUI thread, which alone calls the provider.
class HostEventQueue {
 public:
  // A WindowsEvents already queued is not queued again: one wake shows every event written.
  void Push(HostEvent event) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (event == HostEvent::WindowsEvents &&
          std::find(events_.begin(), events_.end(), HostEvent::WindowsEvents) != events_.end()) {
        return;
      }
      events_.push_back(event);
    }
    ready_.notify_one();
  }

  // Waits for the next event.
  HostEvent Pop() {
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait(guard, [this] { return !events_.empty(); });
    const HostEvent event = events_.front();
    events_.pop_front();
    return event;
  }

  // Waits until deadline unless a Stop is queued before it (left queued for Pop); true when one is.
  bool StopQueuedBefore(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    return ready_.wait_until(guard, deadline, [this] {
      return std::find(events_.begin(), events_.end(), HostEvent::Stop) != events_.end();
    });
  }

  // Whether the provider asked for an enumeration or a stop is queued (events to show don't count).
  bool HasPending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(events_.begin(), events_.end(), [](HostEvent e) { return e != HostEvent::WindowsEvents; });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<HostEvent> events_;
};

}  // namespace tavrin::logonui
