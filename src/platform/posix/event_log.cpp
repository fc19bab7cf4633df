#include "platform/event_log.h"

#include "platform/posix/standin/standin.h"

namespace tavrin {

// The stand-in keeps each event for the host, which shows it as Windows would have logged it.
void ReportWindowsEvent(std::uint32_t id, WindowsEventType type, const std::vector<std::string>& strings) noexcept {
  try {
    standin::ReportEvent(
        id, type == WindowsEventType::Warning ? standin::EventType::Warning : standin::EventType::Information, strings);
  } catch (...) {
    // Out of memory: the event is lost, as on Windows.
  }
}

void CloseWindowsEventLog() noexcept { standin::DeregisterEventSource(); }

}  // namespace tavrin
