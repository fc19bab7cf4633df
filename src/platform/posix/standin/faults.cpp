#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/posix/standin/standin_internal.h"

namespace tavrin::standin {

namespace {

struct ArmedFault {
  Fault fault;
  unsigned skip = 0;
  int count = 1;  // calls left to fail, or kEveryCall
};

// A host process runs for days: the journal keeps only the latest calls, so it cannot grow
// without bound (a test clears it first and reads far fewer).
constexpr std::size_t kJournalLines = 1024;

struct State {
  std::mutex lock;
  std::map<Call, ArmedFault> faults;
  std::deque<std::string> journal;
};

// Never destroyed: server threads may still call in while the process exits.
State& Shared() {
  static State* state = new State;
  return *state;
}

}  // namespace

void InjectFault(Call call, Fault fault, unsigned skip, int count) {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  if (count == 0) {
    state.faults.erase(call);
    return;
  }
  state.faults[call] = ArmedFault{fault, skip, count};
}

void ClearFaults() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.faults.clear();
}

std::vector<std::string> Journal() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  return std::vector<std::string>(state.journal.begin(), state.journal.end());
}

void ClearJournal() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.journal.clear();
}

void ResetAll() {
  ClearFaults();
  ClearJournal();
  ClearScheduledTasks();
  ClearClassTable();
  ClearBitmapResources();
  ClearAccounts();
  TakeEvents();
}

namespace internal {

std::optional<Fault> TakeFault(Call call) {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  const auto found = state.faults.find(call);
  if (found == state.faults.end()) return std::nullopt;
  ArmedFault& armed = found->second;
  if (armed.skip > 0) {
    --armed.skip;
    return std::nullopt;
  }
  const Fault fault = armed.fault;
  if (armed.count > 0 && --armed.count == 0) state.faults.erase(found);
  return fault;
}

HRESULT FaultResult(const Fault& fault) { return fault.code == 0 ? E_FAIL : static_cast<HRESULT>(fault.code); }

NTSTATUS FaultStatus(const Fault& fault) {
  return fault.code == 0 ? static_cast<NTSTATUS>(0xC0000001u) : static_cast<NTSTATUS>(fault.code);
}

void Record(std::string line) {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.journal.size() >= kJournalLines) state.journal.pop_front();
  state.journal.push_back(std::move(line));
}

}  // namespace internal

}  // namespace tavrin::standin
