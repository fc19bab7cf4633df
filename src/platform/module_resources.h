#pragma once
// The module's own image as the system sees it: its instance handle and its resources.
#include <cstddef>

#include "platform/winapi/windows_types.h"

namespace tavrin {

// The instance handle of the loaded module (DLL or shared library) whose code or data holds
// address; what DllMain receives on Windows. Null when the address is in no loaded module.
HINSTANCE ModuleContaining(const void* address) noexcept;

// Makes a bitmap file loadable as bitmap id through the module's instance handle (LoadBitmapW).
// Windows: nothing to do, the module's resource section carries its bitmaps. Linux: a shared library
// has no resource section, so the bytes are registered with the stand-in runtime under the handle.
// False when that fails.
bool RegisterModuleBitmap(HINSTANCE module, WORD id, const unsigned char* file, std::size_t size) noexcept;

}  // namespace tavrin
