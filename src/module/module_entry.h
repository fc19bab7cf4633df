#pragma once
// What the module's two exports do. The module's own target (module/dll/) defines the exported
// DllGetClassObject and DllCanUnloadNow as calls of these, so the tests run the same code through
// the core library.
#include "platform/winapi/windows_types.h"
#include "provider/server_host.h"

namespace tavrin {

// Clears *ppv, then: CLASS_E_CLASSNOTAVAILABLE for any class but the provider's; otherwise a new
// class factory asked for riid (E_OUTOFMEMORY when it cannot be made), whose providers run with
// `settings`.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv, const ServerHostSettings& settings) noexcept;

// GetClassObject with the module's own settings (ModuleServerHostSettings).
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept;

// S_FALSE while the module lock count is above 0 or a thread of the module's own still runs (a
// server winding down after its provider went), else S_OK.
HRESULT DllCanUnloadNow() noexcept;

}  // namespace tavrin
