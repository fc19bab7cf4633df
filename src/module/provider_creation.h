#pragma once
#include <memory>

#include "platform/winapi/windows_types.h"
#include "provider/server_host.h"

namespace tavrin {

// What the first logon or unlock scenario of a module's provider runs before anything else: the
// data folders (SetUpDataFolders) and the log line "Provider started!". The folders' failure is
// the result; nothing after it runs then. The provider asks for the TLS identity next.
HRESULT SetUpFilesForScreen() noexcept;

// The module's one preparation of the PC's TLS identity: missing files are generated on a module
// thread (GenerateTlsIdentity), and the data folder is restricted to its owner after it.
std::shared_ptr<TlsIdentityPreparation> ModuleTlsIdentity();

// Makes a new provider for the class factory, in this order: the provider object (allocated
// without throwing, with SetUpFilesForScreen as its set-up and, unless settings give one,
// ModuleTlsIdentity), the updater settings, the data
// folder's place (LocateDataFolders: nothing is created or written), the administrator's settings
// (when settings.readSettings is given; each wrong value is kept for the log), and the probe of
// Windows' password provider; the steps after the allocation run even when it failed. Then
// E_OUTOFMEMORY for a failed allocation, or the provider asked for riid with the creation's own
// reference released, so a success leaves exactly the caller's reference. A failing probe, or no
// ProgramData folder to keep files in, releases the provider and gives that failure. *ppv is
// cleared first.
HRESULT CreateProvider(REFIID riid, void** ppv, const ServerHostSettings& settings) noexcept;

}  // namespace tavrin
