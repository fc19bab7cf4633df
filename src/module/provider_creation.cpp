#include "module/provider_creation.h"

#include <new>

#include "base/com_call.h"
#include "certificates/tls_identity.h"
#include "logging/logger.h"
#include "module/data_folder_setup.h"
#include "module/password_provider_probe.h"
#include "platform/com/com_ptr.h"
#include "provider/provider.h"

namespace tavrin {

HRESULT SetUpFilesForScreen() noexcept {
  const HRESULT folders = SetUpDataFolders();
  if (FAILED(folders)) return folders;
  // Whatever the check finds is in its own log lines; the screen goes on.
  bool written = false;
  GuardComCall([&] {
    written = EnsureTlsIdentity();
    return S_OK;
  });
  // Key files made just now got the process's default file mode on POSIX (the folder's rights
  // protect them already); they end owner-only like the rest.
  if (written) RestrictDataFolder();
  GuardComCall([] {
    LogMain("Provider started!");
    return S_OK;
  });
  return S_OK;
}

HRESULT CreateProvider(REFIID riid, void** ppv, const ServerHostSettings& settings) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<CSampleProvider> provider;
  GuardComCall([&] {
    // Copying the settings may fail like the allocation; either leaves no provider.
    ServerHostSettings own(settings);
    own.setUpFiles = &SetUpFilesForScreen;
    provider.Reset(new (std::nothrow) CSampleProvider(std::move(own)));
    return S_OK;
  });

  const HRESULT folders = LocateDataFolders();
  // Natively the settings live in the data folder, so they are read once it is located. An
  // administrator's change takes effect at the next provider, as LogonUI makes one per screen.
  if (settings.readSettings != nullptr) {
    GuardComCall([&] {
      SettingsReading reading = settings.readSettings();
      SetLoggingSetting(reading.settings.logging);
      if (provider != nullptr) provider->UseModuleSettings(std::move(reading.settings), std::move(reading.problems));
      return S_OK;
    });
  }

  HRESULT hr = ProbePasswordProvider();
  if (SUCCEEDED(hr)) hr = folders;
  if (FAILED(hr)) return hr;
  if (provider == nullptr) return E_OUTOFMEMORY;
  return provider->QueryInterface(riid, ppv);
}

}  // namespace tavrin
