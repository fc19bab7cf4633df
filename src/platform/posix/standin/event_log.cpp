// The Event Log's stand-in: the events the module reported, kept for the host to show.
#include <deque>
#include <mutex>

#include "platform/posix/standin/standin_internal.h"

namespace tavrin::standin {

namespace {

constexpr std::size_t kKeptEvents = 1024;

struct State {
  std::mutex lock;
  std::deque<ReportedEvent> events;
  std::size_t deregistrations = 0;
  EventObserver observer = nullptr;
  void* context = nullptr;
};

State& Shared() {
  static State* state = new State;
  return *state;
}

}  // namespace

void ReportEvent(std::uint32_t id, EventType type, const std::vector<std::string>& strings) {
  State& state = Shared();
  EventObserver observer = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.events.push_back(ReportedEvent{id, type, strings});
    if (state.events.size() > kKeptEvents) state.events.pop_front();
    observer = state.observer;
    context = state.context;
  }
  if (observer != nullptr) observer(context);
}

void DeregisterEventSource() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  ++state.deregistrations;
}

std::size_t EventSourceDeregistrations() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.deregistrations;
}

std::vector<ReportedEvent> TakeEvents() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<ReportedEvent> taken(state.events.begin(), state.events.end());
  state.events.clear();
  return taken;
}

void SetEventObserver(EventObserver observer, void* context) {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.observer = observer;
  state.context = context;
}

}  // namespace tavrin::standin
