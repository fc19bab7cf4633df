#include "module/provider_creation.h"

#include <new>

#include "base/com_call.h"
#include "certificates/tls_identity.h"
#include "certificates/tls_identity_preparation.h"
#include "logging/logger.h"
#include "module/data_folder_setup.h"
#include "module/password_provider_probe.h"
#include "platform/com/com_ptr.h"
#include "provider/provider.h"

namespace tavrin {

namespace {

// On the generation's thread. Whatever fails is in its own log lines; the screen goes on.
bool MakeModuleIdentity() {
  const bool generated = GenerateTlsIdentity();
  // Key files made just now got the process's default file mode on POSIX (the folder's rights
  // protect them already); they end owner-only like the rest.
  RestrictDataFolder();
  return generated;
}

}  // namespace

std::shared_ptr<TlsIdentityPreparation> ModuleTlsIdentity() {
  // One for the process, so one generation serves every provider LogonUI makes meanwhile.
  static const std::shared_ptr<TlsIdentityPreparation> identity =
      std::make_shared<TlsIdentityPreparation>(TlsIdentityPreparation::Steps{&TlsIdentityPresent, &MakeModuleIdentity});
  return identity;
}

HRESULT SetUpFilesForScreen() noexcept {
  const HRESULT folders = SetUpDataFolders();
  if (FAILED(folders)) return folders;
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
    if (!own.identity) own.identity = ModuleTlsIdentity();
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
