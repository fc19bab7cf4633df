#pragma once
// The module's own image as the system sees it: its instance handle and its resources.
#include "platform/com/windows_types.h"

namespace tavrin {

// The instance handle of the loaded module (DLL or shared library) whose code or data holds
// address; what DllMain receives on Windows. Null when the address is in no loaded module.
HINSTANCE ModuleContaining(const void* address) noexcept;

// Makes the module's resources loadable through its instance handle (LoadBitmapW of the tile
// image). Windows: nothing to do, the resource section carries them. Linux: a shared library has no
// resource section, so the embedded tile bitmap is registered with the stand-in runtime under the
// handle. False when that fails.
bool RegisterModuleResources(HINSTANCE module) noexcept;

}  // namespace tavrin
