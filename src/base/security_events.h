#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/event_budget.h"

namespace tavrin {

// The module's events in the Application log (source "Tavrin"). The numbers are stable: fleets
// filter on them. resources/events.mc holds their texts, docs/ADMINISTRATION.md their table. The
// insertion strings are listed in order; none ever holds a password, a key or a record's content.
enum class SecurityEvent : std::uint32_t {
  PhonePaired = 1000,        // uuid, certificate fingerprint, peer address
  PairingRefused = 1001,     // why, peer address
  PhoneUnpaired = 1002,      // uuid
  UnlockHandedOver = 1100,   // uuid, account, peer address
  LogonSucceeded = 1101,     // account, uuid
  LogonFailed = 1102,        // account, uuid, status
  BackOffStarted = 1103,     // account, seconds
  LimitReached = 1200,       // which limit, who reached it
  SettingRejected = 1300,    // setting, why
  ServersStarted = 1400,     // which server listens
  ServersNotStarted = 1401,  // which server (or every one), why not
  EventsLeftOut = 1900,      // how many
};

// Writes one event through the process's budget (EventBudgetLimits' defaults on the steady clock):
// past it the event is only counted, and the next event written is preceded by EventsLeftOut with
// the count. Each string is cut to kEventStringLimit bytes and its control characters become '?'.
void ReportSecurityEvent(SecurityEvent event, std::vector<std::string> strings) noexcept;

// Writes EventsLeftOut for what the budget still counts, then lets go of the event source (the
// module unloads).
void CloseSecurityEvents() noexcept;

inline constexpr std::size_t kEventStringLimit = 256;

// The text of an NTSTATUS or HRESULT in events: "0xC000006D".
std::string StatusText(std::uint32_t status);

}  // namespace tavrin
