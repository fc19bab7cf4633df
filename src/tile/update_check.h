#pragma once
#include "platform/winapi/windows_types.h"

namespace tavrin {

// The "Check for updates" link's work on the sign-in and lock screens, where LogonUI runs as
// SYSTEM and nobody need have signed in: nothing with a window (no updater window, no release
// notes in a browser control, no installer with file dialogs) may start on that desktop. The click
// only asks the Task Scheduler to run the update task (platform/update_task.h), which checks the
// feed with no desktop and runs a signed installer silently; it returns at once. An error when the
// task could not be asked for (not registered, or schtasks missing); the module works on.
HRESULT StartUpdateCheck() noexcept;

}  // namespace tavrin
