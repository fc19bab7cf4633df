#pragma once

namespace tavrin {

// Whether this process runs in the session attached to the physical console: on Windows its
// session (ProcessIdToSessionId of the current process) is the one WTSGetActiveConsoleSessionId
// names. Each session (fast user switching, remote desktop) has its own LogonUI, and only the
// console's may serve the phones, so an unlock never lands in a session nobody sits at. False when
// the session cannot be read. Linux: the stand-in runtime's answer, yes unless a test says no.
bool InConsoleSession() noexcept;

}  // namespace tavrin
