// Compiled (syntax only) by the mingw-w64 compilers of both pointer sizes: the COM surface as the
// Windows module sees it, where base types come from the system headers and the rest from ours.
#include <cstddef>

#include "base/build_settings.h"
#include "platform/com/com_api.h"
#include "platform/com/credential_provider.h"
#include "platform/com/property_keys.h"
#include "platform/update_task.h"
#include "platform/winapi/kerberos_logon.h"
#include "platform/winapi/logon_api.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "resources/tile_bitmap.h"

#if !defined(_WIN32)
#error "this check is for the Windows compilers"
#endif

// i686 COM methods are __stdcall; the calling convention is part of the slot's type.
#if defined(__i386__)
static_assert(sizeof(void*) == 4);
#else
static_assert(sizeof(void*) == 8);
#endif

// The layouts the packing writes by hand are the system's own.
static_assert(offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, LogonId) == (sizeof(void*) == 8 ? 56 : 28));
static_assert(offsetof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION, rgbSerialization) == 24);

// An implementation of the tile's interfaces must be declarable against mingw's IUnknown.
class TileShape : public ICredentialProviderCredential2, public ICredentialProviderCredentialWithFieldOptions {
 public:
  virtual ~TileShape() = default;
};

HRESULT UsesTheSurface(ICredentialProviderCredentialEvents2* events, ICredentialProviderCredential* tile) {
  PWSTR copy = nullptr;
  HRESULT hr = SHStrDupW(TAVRIN_WIDE("Tavrin"), &copy);
  if (SUCCEEDED(hr)) hr = events->SetFieldString(tile, 3, copy);
  CoTaskMemFree(copy);
  if (!tavrin::StartUpdateTask()) hr = E_FAIL;
  return IsEqualCLSID(tavrin::kProviderClassId, CLSID_PasswordCredentialProvider) ? E_FAIL : hr;
}
