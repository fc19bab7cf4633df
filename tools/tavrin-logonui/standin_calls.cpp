#include "standin_calls.h"

#include <algorithm>
#include <mutex>

namespace tavrin::logonui {

namespace {

struct Record {
  std::mutex lock;
  std::vector<std::string> calls;
};

Record& Calls() {
  static Record record;
  return record;
}

}  // namespace

void RecordStandInCall(const char* call) {
  Record& record = Calls();
  const std::lock_guard<std::mutex> guard(record.lock);
  if (std::find(record.calls.begin(), record.calls.end(), call) == record.calls.end()) record.calls.emplace_back(call);
}

std::vector<std::string> TakeStandInCalls() {
  Record& record = Calls();
  const std::lock_guard<std::mutex> guard(record.lock);
  std::vector<std::string> taken;
  taken.swap(record.calls);
  return taken;
}

}  // namespace tavrin::logonui
