#pragma once
#include "platform/winapi/windows_types.h"

namespace tavrin {

// Starts the updater's check with its own window. The updater library is loaded here, at the first
// click, and handed the module's build version, its company, application name and version, the
// update feed URL and the DSA public key that signs updates before each check. A missing
// library fails the click alone; the module works on.
HRESULT StartUpdateCheck() noexcept;

}  // namespace tavrin
