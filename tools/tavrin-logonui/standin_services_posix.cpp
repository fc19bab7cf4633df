#include "password_provider_standin.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "platform/posix/standin/standin.h"
#include "platform/secure_wipe.h"
#include "standin_services.h"

namespace tavrin::logonui {

bool EnterComApartment() { return true; }

bool RegisterSystemCredentialProviders() {
  const ComPtr<IClassFactory> factory = ComPtr<IClassFactory>::Attach(CreatePasswordProviderStandInFactory());
  if (factory == nullptr) return false;
  return standin::RegisterClassObject(CLSID_PasswordCredentialProvider, factory.Get());
}

bool ReadBitmapPixels(HBITMAP bitmap, TileImage& out) {
  standin::BitmapPixels pixels;
  if (!standin::ReadBitmapPixels(bitmap, pixels)) return false;
  out.width = pixels.width;
  out.height = pixels.height;
  out.rgb = std::move(pixels.rgb);
  return true;
}

bool ReadPackedCredentialBuffer(const BYTE* buffer, std::size_t size, WideString& userName, WideString& password) {
  standin::PackedCredentials packed;
  if (!standin::ReadPackedCredentials(buffer, size, packed)) return false;
  userName = packed.userName;
  password = packed.password;
  SecureWipe(packed.password.data(), packed.password.size() * sizeof(char16_t));
  return true;
}

namespace {

void WakeHost(void* context) {
  (*static_cast<std::shared_ptr<HostEventQueue>*>(context))->Push(HostEvent::WindowsEvents);
}

}  // namespace

void WatchModuleEvents(std::shared_ptr<HostEventQueue> queue) {
  // Never freed: a server thread of the module may write an event while the process exits.
  static auto* watched = new std::shared_ptr<HostEventQueue>;
  *watched = std::move(queue);
  standin::SetEventObserver(WakeHost, watched);
}

std::vector<WindowsEventView> TakeModuleEvents() {
  std::vector<WindowsEventView> events;
  for (standin::ReportedEvent& reported : standin::TakeEvents()) {
    events.push_back(
        WindowsEventView{reported.id, reported.type == standin::EventType::Warning, std::move(reported.strings)});
  }
  return events;
}

void SetModulePeerIdleTimeout(std::uint32_t milliseconds) { standin::SetPeerIdleTimeoutSetting(milliseconds); }

void SetModuleUnboundedPhone(const std::string& uuid) { standin::SetUnboundedPhoneSetting(uuid); }

void SetModuleOutsideConsoleSession() { standin::SetConsoleSessionSetting(false); }

bool SetModuleLimit(TestLimit limit, std::uint32_t value) {
  standin::SetLimitSetting(limit, value);
  return true;
}

}  // namespace tavrin::logonui
