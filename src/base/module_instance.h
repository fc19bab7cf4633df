#pragma once
#include "platform/winapi/windows_types.h"

namespace tavrin {

// The module's instance handle, which the tile loads its image through. Stored by DllMain on every
// call on Windows, and once when the shared library is loaded on Linux; null before.
HINSTANCE ModuleInstance() noexcept;
void SetModuleInstance(HINSTANCE instance) noexcept;

// The work of the module's load: stores the instance handle and makes the module's resources
// loadable through it (on Linux the embedded tile bitmap is registered as bitmap 101). A host that
// links the core library instead of loading the module (the tests) calls it with its own handle.
void OnModuleAttach(HINSTANCE instance) noexcept;

}  // namespace tavrin
