// Loads the built TavrinCredentialProvider.dll as LogonUI does, with the test stand-in of
// Winsparkle_Tavrin.dll beside it as a planted copy would be: the DLL loads (its imports resolve),
// its two exports answer, and asking its class factory for the provider leaves that library
// unloaded and untold (the module loads no updater library at all: its update link only asks the
// Task Scheduler for the update task), while
// neither the creation nor a credential prompt's scenario creates the data folder. Where no
// password credential provider is registered (Wine), this program registers a stand-in for it, so
// that creation goes through.
//
//   module_load_check MODULE.dll   (exit 0 when every check holds)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "platform/com/unknown.h"

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

int failures = 0;

void Check(bool condition, const std::string& what) {
  std::printf("%s: %s\n", condition ? "ok" : "FAIL", what.c_str());
  if (!condition) ++failures;
}

// A path from the build machine: under Wine, drive Z: is the Unix root.
std::wstring WindowsPath(const char* path) {
  std::wstring out;
  if (path[0] == '/') out = L"Z:";
  for (const char* c = path; *c != '\0'; ++c) out += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return out;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(file);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::wstring ProgramData() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring(L"C:\\ProgramData");
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Windows' password provider, which provider creation probes: Wine has none, so this program
// registers a class object that answers for it, as the LogonUI stand-in does.
// mingw-w64's IClassFactory has a public non-virtual destructor; this object is never deleted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class PasswordProviderStandIn final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr;
    return *ppv != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
#pragma GCC diagnostic pop

void RegisterPasswordProviderWhereMissing() {
  static PasswordProviderStandIn standIn;
  IUnknown* existing = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_PasswordCredentialProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&existing));
  if (SUCCEEDED(hr)) {
    existing->Release();
    return;
  }
  DWORD cookie = 0;
  CoRegisterClassObject(CLSID_PasswordCredentialProvider, &standIn, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: module_load_check MODULE.dll\n");
    return 2;
  }
  wchar_t temp[MAX_PATH];
  const DWORD tempLength = GetTempPathW(MAX_PATH, temp);
  if (tempLength == 0 || tempLength >= MAX_PATH) return 2;
  const std::wstring record =
      std::wstring(temp) + L"tavrin-winsparkle-record-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  DeleteFileW(record.c_str());
  SetEnvironmentVariableW(L"TAVRIN_WINSPARKLE_RECORD", record.c_str());

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  RegisterPasswordProviderWhereMissing();
  // Its own folder first, as for a program that enumerates providers from a folder holding a
  // planted Winsparkle_Tavrin.dll.
  HMODULE module = LoadLibraryExW(WindowsPath(argv[1]).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  Check(module != nullptr, "the module loads");
  Check(GetModuleHandleW(L"Winsparkle_Tavrin.dll") == nullptr, "the module's load loads no updater library");
  if (module == nullptr) return 1;
  auto getClassObject =
      reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  auto canUnloadNow =
      reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  Check(getClassObject != nullptr && canUnloadNow != nullptr, "DllGetClassObject and DllCanUnloadNow by name");
  if (getClassObject == nullptr || canUnloadNow == nullptr) return 1;
  Check(canUnloadNow() == S_OK, "DllCanUnloadNow is S_OK before any object exists");

  tavrin::ComPtr<IClassFactory> factory;
  const HRESULT got = getClassObject(tavrin::kProviderClassId, IID_IClassFactory, factory.ReceiveVoid());
  Check(got == S_OK && factory != nullptr, "the provider's class factory");
  if (factory == nullptr) return 1;
  // This check runs in a Wine prefix of its own, where nothing else makes the module's folder.
  const std::wstring dataFolder = ProgramData() + L"\\Tavrin";
  Check(!Exists(dataFolder), "no data folder before the module runs");
  tavrin::ComPtr<ICredentialProvider> provider;
  const HRESULT created = factory->CreateInstance(nullptr, IID_ICredentialProvider, provider.ReceiveVoid());
  std::printf("provider creation: 0x%08lX\n", static_cast<unsigned long>(created));
  Check(created == S_OK && provider != nullptr, "the provider is made");
  if (provider != nullptr) {
    Check(provider->SetUsageScenario(CPUS_CREDUI, 0) == E_NOTIMPL, "a credential prompt's scenario is refused");
  }
  provider.Reset();
  factory.Reset();
  // A credential prompt in a user's session makes providers too: what they created would be that
  // user's, so only a logon or unlock scenario creates anything.
  Check(!Exists(dataFolder), "creation and a credential prompt's scenario create no data folder");

  const std::vector<std::string> lines = ReadLines(record);
  Check(GetModuleHandleW(L"Winsparkle_Tavrin.dll") == nullptr, "provider creation loads no updater library");
  Check(lines.empty(), "the updater is told nothing before the update link is clicked");
  for (const auto& line : lines) std::printf("  recorded: %s\n", line.c_str());
  DeleteFileW(record.c_str());
  Check(canUnloadNow() == S_OK, "DllCanUnloadNow is S_OK again once everything is released");
  FreeLibrary(module);
  CoUninitialize();
  return failures == 0 ? 0 : 1;
}
