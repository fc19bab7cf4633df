#pragma once
#include "platform/winapi/windows_types.h"
#include "provider/server_host.h"

namespace tavrin {

// What the first logon or unlock scenario of a module's provider runs before anything else: the
// data folders (SetUpDataFolders), the TLS identity check, and the log line "Provider started!".
// The folders' failure is the result; nothing after it runs then.
HRESULT SetUpFilesForScreen() noexcept;

// Makes a new provider for the class factory, in this order: the provider object (allocated
// without throwing, with SetUpFilesForScreen as its set-up), the updater settings, the data
// folder's place (LocateDataFolders: nothing is created or written), the administrator's settings
// (when settings.readSettings is given; each wrong value is kept for the log), and the probe of
// Windows' password provider; the steps after the allocation run even when it failed. Then
// E_OUTOFMEMORY for a failed allocation, or the provider asked for riid with the creation's own
// reference released, so a success leaves exactly the caller's reference. A failing probe, or no
// ProgramData folder to keep files in, releases the provider and gives that failure. *ppv is
// cleared first.
HRESULT CreateProvider(REFIID riid, void** ppv, const ServerHostSettings& settings) noexcept;

}  // namespace tavrin
