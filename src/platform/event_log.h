#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// The Windows Event Log as the module writes to it: events of the source "Tavrin" in the
// Application log, whose texts come from the message table in the module's resources.
enum class WindowsEventType { Information, Warning };

// Writes one event: its message ID, its type and its insertion strings (UTF-8, %1 first). The
// source is registered at the first event. Reports nothing: an event that cannot be written is lost.
void ReportWindowsEvent(std::uint32_t id, WindowsEventType type, const std::vector<std::string>& strings) noexcept;

// Lets go of the event source (the module is about to unload); the next event registers it again.
void CloseWindowsEventLog() noexcept;

}  // namespace tavrin
