// The Task Scheduler's stand-in: the names of the tasks "registered" and a journal line per run.
#include <mutex>
#include <set>
#include <string>

#include "platform/posix/standin/standin_internal.h"

namespace tavrin::standin {

namespace {

struct State {
  std::mutex lock;
  std::set<std::string> registered;
};

State& Shared() {
  static State* state = new State;
  return *state;
}

}  // namespace

void RegisterScheduledTask(const char* name) {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.registered.insert(name);
}

void ClearScheduledTasks() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.registered.clear();
}

bool RunScheduledTask(const char* name) {
  internal::Record(std::string("RunScheduledTask ") + name);
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.registered.count(name) != 0;
}

}  // namespace tavrin::standin
