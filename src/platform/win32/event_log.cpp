// Follows learn.microsoft.com, "RegisterEventSourceW function", "ReportEventW function" and
// "DeregisterEventSource function": the handle of a source registered once serves every thread.
#include "platform/event_log.h"

#include <windows.h>

#include <mutex>

#include "platform/wide_text.h"

namespace tavrin {

namespace {

std::mutex sourceLock;
HANDLE source = nullptr;

// The source's handle, registered on first use; null when the system refuses it.
HANDLE Source() {
  const std::lock_guard<std::mutex> guard(sourceLock);
  if (source == nullptr) source = ::RegisterEventSourceW(nullptr, L"Tavrin");
  return source;
}

}  // namespace

void ReportWindowsEvent(std::uint32_t id, WindowsEventType type, const std::vector<std::string>& strings) noexcept {
  try {
    HANDLE handle = Source();
    if (handle == nullptr) return;
    std::vector<WideString> wide(strings.size());
    std::vector<LPCWSTR> pointers;
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (!FromUtf8(strings[i], wide[i])) wide[i].assign(1, u'?');
      pointers.push_back(reinterpret_cast<LPCWSTR>(wide[i].c_str()));
    }
    const WORD eventType = type == WindowsEventType::Warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE;
    ::ReportEventW(handle, eventType, 0, id, nullptr, static_cast<WORD>(pointers.size()), 0,
                   pointers.empty() ? nullptr : pointers.data(), nullptr);
  } catch (...) {
    // Out of memory: the event is lost.
  }
}

void CloseWindowsEventLog() noexcept {
  const std::lock_guard<std::mutex> guard(sourceLock);
  if (source != nullptr) ::DeregisterEventSource(source);
  source = nullptr;
}

}  // namespace tavrin
