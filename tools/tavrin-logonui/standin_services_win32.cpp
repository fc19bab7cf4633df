// Windows: the real system answers; only a system without a password provider (Wine) gets the
// host's own stand-in class, registered in this process.
#include <windows.h>

#include <objbase.h>
#include <wincred.h>

#include <vector>

#include "password_provider_standin.h"
#include "platform/com/com_ptr.h"
#include "platform/secure_wipe.h"
#include "platform/winapi/windows_text.h"
#include "standin_services.h"

namespace tavrin::logonui {

namespace {

// Longer than any user name, domain or password LogonUI packs.
constexpr DWORD kMaxPackedText = 4096;

}  // namespace

bool EnterComApartment() { return SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }

bool RegisterSystemCredentialProviders() {
  ComPtr<IUnknown> existing;
  const HRESULT hr = ::CoCreateInstance(CLSID_PasswordCredentialProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        existing.ReceiveVoid());
  if (SUCCEEDED(hr)) return true;
  // Any other failure is the system's own answer, which the module then meets as on Windows.
  if (hr != REGDB_E_CLASSNOTREG) return true;
  const ComPtr<IClassFactory> factory = ComPtr<IClassFactory>::Attach(CreatePasswordProviderStandInFactory());
  if (factory == nullptr) return false;
  // The registration lasts for the process's life: the cookie is never revoked.
  DWORD cookie = 0;
  const HRESULT registered = ::CoRegisterClassObject(CLSID_PasswordCredentialProvider, factory.Get(),
                                                     CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  return SUCCEEDED(registered);
}

bool ReadBitmapPixels(HBITMAP bitmap, TileImage& out) {
  BITMAP header{};
  if (::GetObjectW(bitmap, sizeof header, &header) != sizeof header || header.bmWidth <= 0 || header.bmHeight <= 0 ||
      header.bmWidth > 4096 || header.bmHeight > 4096) {
    return false;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = header.bmWidth;
  info.bmiHeader.biHeight = -header.bmHeight;  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const std::size_t width = static_cast<std::size_t>(header.bmWidth);
  const std::size_t height = static_cast<std::size_t>(header.bmHeight);
  const std::size_t stride = (width * 3 + 3) & ~static_cast<std::size_t>(3);
  std::vector<unsigned char> bgr(stride * height);
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return false;
  const int rows = ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), bgr.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (rows != static_cast<int>(height)) return false;
  out.width = header.bmWidth;
  out.height = header.bmHeight;
  out.rgb.resize(width * height * 3);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned char* pixel = &bgr[y * stride + x * 3];
      unsigned char* target = &out.rgb[(y * width + x) * 3];
      target[0] = pixel[2];
      target[1] = pixel[1];
      target[2] = pixel[0];
    }
  }
  return true;
}

bool ReadPackedCredentialBuffer(const BYTE* buffer, std::size_t size, WideString& userName, WideString& password) {
  if (buffer == nullptr || size == 0 || size > 64 * 1024) return false;
  std::vector<WCHAR> user(kMaxPackedText), domain(kMaxPackedText), secret(kMaxPackedText);
  DWORD userLength = kMaxPackedText, domainLength = kMaxPackedText, secretLength = kMaxPackedText;
  // Flags 0: the password comes back as packed, protected or not.
  const BOOL unpacked =
      ::CredUnPackAuthenticationBufferW(0, const_cast<BYTE*>(buffer), static_cast<DWORD>(size), user.data(),
                                        &userLength, domain.data(), &domainLength, secret.data(), &secretLength);
  if (unpacked) {
    const WideString domainText = ToWideString(domain.data());
    userName = domainText.empty() ? ToWideString(user.data()) : domainText + u"\\" + ToWideString(user.data());
    password = ToWideString(secret.data());
  }
  SecureWipe(secret.data(), secret.size() * sizeof(WCHAR));
  return unpacked != FALSE;
}

void WatchModuleEvents(std::shared_ptr<HostEventQueue> /*queue*/) {}

std::vector<WindowsEventView> TakeModuleEvents() { return {}; }

void SetModulePeerIdleTimeout(std::uint32_t /*milliseconds*/) {}

void SetModuleUnboundedPhone(const std::string& /*uuid*/) {}

void SetModuleOutsideConsoleSession() {}

bool SetModuleLimit(TestLimit /*limit*/, std::uint32_t /*value*/) { return false; }

}  // namespace tavrin::logonui
