#include "platform/console_session.h"

#include <windows.h>

namespace tavrin {

// learn.microsoft.com: "WTSGetActiveConsoleSessionId function" answers 0xFFFFFFFF while a session
// is attaching or detaching, which matches no process's session; "ProcessIdToSessionId function"
// fails only for a process it cannot read, never for the current one in practice.
bool InConsoleSession() noexcept {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
  const DWORD console = WTSGetActiveConsoleSessionId();
  return console != 0xFFFFFFFF && session == console;
}

}  // namespace tavrin
