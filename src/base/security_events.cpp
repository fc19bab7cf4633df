#include "base/security_events.h"

#include <chrono>
#include <cstdio>

#include "base/mutex.h"
#include "platform/event_log.h"

namespace tavrin {

namespace {

bool IsWarning(SecurityEvent event) {
  switch (event) {
    case SecurityEvent::PhonePaired:
    case SecurityEvent::PhoneUnpaired:
    case SecurityEvent::UnlockHandedOver:
    case SecurityEvent::LogonSucceeded:
    case SecurityEvent::ServersStarted:
      return false;
    case SecurityEvent::PairingRefused:
    case SecurityEvent::LogonFailed:
    case SecurityEvent::BackOffStarted:
    case SecurityEvent::LimitReached:
    case SecurityEvent::SettingRejected:
    case SecurityEvent::ServersNotStarted:
    case SecurityEvent::EventsLeftOut:
      break;
  }
  return true;
}

// Peers choose some of these texts (a uuid, an account name): bounded, and no line breaks or
// control characters that could make one event read as two.
std::string Clean(std::string text) {
  if (text.size() > kEventStringLimit) text.resize(kEventStringLimit);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

void Write(SecurityEvent event, const std::vector<std::string>& strings) {
  ReportWindowsEvent(static_cast<std::uint32_t>(event),
                     IsWarning(event) ? WindowsEventType::Warning : WindowsEventType::Information, strings);
}

void WriteLeftOut(std::uint64_t count) {
  if (count > 0) Write(SecurityEvent::EventsLeftOut, {std::to_string(count)});
}

struct Budget {
  Mutex lock;
  EventBudget budget TAVRIN_GUARDED_BY(lock){EventBudgetLimits{}, [] { return std::chrono::steady_clock::now(); }};
};

// The module's own: destroyed when it unloads, after its servers stopped.
Budget& ProcessBudget() {
  static Budget budget;
  return budget;
}

}  // namespace

void ReportSecurityEvent(SecurityEvent event, std::vector<std::string> strings) noexcept {
  try {
    EventBudget::Verdict verdict;
    {
      Budget& shared = ProcessBudget();
      MutexLock guard(shared.lock);
      verdict = shared.budget.Take();
    }
    if (!verdict.write) return;
    WriteLeftOut(verdict.leftOutBefore);
    for (std::string& text : strings) text = Clean(std::move(text));
    Write(event, strings);
  } catch (...) {
    // Out of memory: the event is lost.
  }
}

void CloseSecurityEvents() noexcept {
  try {
    std::uint64_t leftOut = 0;
    {
      Budget& shared = ProcessBudget();
      MutexLock guard(shared.lock);
      leftOut = shared.budget.TakeLeftOut();
    }
    WriteLeftOut(leftOut);
  } catch (...) {
  }
  CloseWindowsEventLog();
}

std::string StatusText(std::uint32_t status) {
  char text[16] = {};
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace tavrin
