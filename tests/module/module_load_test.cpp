// The shipped module as a host loads it: dlopen, its two exports found by name, its load-time work
// done (bitmap 101 registered under its own handle), and one provider made through its factory,
// given a credential prompt's scenario that writes nothing, and released again. This program does
// not link the core library: everything runs inside the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/build_settings.h"
#include "platform/com/com_api.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "platform/posix/standin/standin.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "support/standin_test.h"
#include "support/temp_folder.h"

namespace tavrin::testing {
namespace {

const int kAnchor = 0;  // an address in this program, not in the module

using GetClassObjectCall = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowCall = HRESULT (*)();

// Windows' password provider, which provider creation probes.
class PasswordProviderFactory final : public IClassFactory {
 public:
  virtual ~PasswordProviderFactory() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_IClassFactory, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return QueryInterface(riid == IID_IUnknown ? IID_IClassFactory : riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  ULONG references = 1;
};

class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(TAVRIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    getClassObject = reinterpret_cast<GetClassObjectCall>(::dlsym(handle_, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<CanUnloadNowCall>(::dlsym(handle_, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    module = standin::ModuleHandleOf(reinterpret_cast<const void*>(getClassObject));
  }
  void TearDown() override {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(kProviderClassId, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
    return factory;
  }

  GetClassObjectCall getClassObject = nullptr;
  CanUnloadNowCall canUnloadNow = nullptr;
  HINSTANCE module = nullptr;

 private:
  void* handle_ = nullptr;
};

TEST_F(LoadedModule, ItsLoadRegisteredTheTileImageUnderItsOwnHandle) {
  ASSERT_NE(module, nullptr);
  HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(101));
  ASSERT_NE(bitmap, nullptr) << "error " << GetLastError();
  BITMAP info{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 192);
  EXPECT_EQ(info.bmHeight, 192);
  EXPECT_EQ(info.bmBitsPixel, 24);
  DeleteObject(bitmap);
  EXPECT_EQ(LoadBitmapW(standin::ModuleHandleOf(&kAnchor), MAKEINTRESOURCEW(101)), nullptr)
      << "the host program has no such resource";
}

TEST_F(LoadedModule, ServesOnlyTheProviderClassAndCountsItsLocks) {
  void* out = &out;
  EXPECT_EQ(getClassObject(CLSID_PasswordCredentialProvider, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);
  const ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// The event source is let go when COM may unload the module, and kept while anything holds it.
TEST_F(LoadedModule, LetsGoOfTheEventSourceOnlyWhenItMayUnload) {
  const ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  const std::size_t before = standin::EventSourceDeregistrations();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(standin::EventSourceDeregistrations(), before);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnloadNow(), S_OK);
  EXPECT_EQ(standin::EventSourceDeregistrations(), before + 1);
}

TEST_F(LoadedModule, MakesAProviderWhoseIdleTileShowsItsImage) {
  TempFolder root;
  std::filesystem::create_directories(root.path() / "Tavrin");
  // Present identity files: no key is generated, the fingerprint shows its error text.
  for (const char* name : {"certificate.pem", "privKey.pem", "privKeyPass.crypt"}) {
    WriteWholeFile(root.path() / "Tavrin" / name, "placeholder");
  }
  ScopedEnvironment programData("PROGRAMDATA", root.path().string());
  PasswordProviderFactory passwordProvider;
  ASSERT_TRUE(standin::RegisterClassObject(CLSID_PasswordCredentialProvider, &passwordProvider));

  ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  ComPtr<ICredentialProvider> provider;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProvider, provider.ReceiveVoid()), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  // A credential prompt's provider (CredUI in a user's session) writes nothing: the folders are made
  // at a logon or unlock screen only.
  EXPECT_EQ(provider->SetUsageScenario(CPUS_CREDUI, 0), E_NOTIMPL);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root.path() / "Tavrin")) ++entries;
  EXPECT_EQ(entries, 3u) << "only the identity files placed above";

  DWORD count = 0;
  DWORD defaultIndex = 0;
  BOOL autoLogon = TRUE;
  ASSERT_EQ(provider->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);
  ComPtr<ICredentialProviderCredential> tile;
  ASSERT_EQ(provider->GetCredentialAt(0, tile.Receive()), S_OK);
  LPWSTR title = nullptr;
  ASSERT_EQ(tile->GetStringValue(2, &title), S_OK);
  EXPECT_EQ(ToWideString(title), u"Tavrin");
  CoTaskMemFree(title);
  HBITMAP bitmap = nullptr;
  EXPECT_EQ(tile->GetBitmapValue(0, &bitmap), S_OK) << "the tile loads through the module's own handle";
  if (bitmap != nullptr) DeleteObject(bitmap);

  tile.Reset();
  provider.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK) << "provider and tile are gone";
  standin::ClearClassTable();
}

}  // namespace
}  // namespace tavrin::testing
