#pragma once
// A PC for provider and tile tests: ProgramData in a temporary folder with the module's identity
// already in place (a throw-away certificate, so no RSA key is generated), logging switched on, a
// computer name, Windows' password provider registered, the module's image registered for this
// program, and servers that only count their starts instead of binding port 4009. Then a fake
// LogonUI that replays LogonUI's calls, and readers for what a serialization packed.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/build_settings.h"
#include "base/data_folders.h"
#include "base/module_instance.h"
#include "base/module_lock.h"
#include "certificates/certificate_fingerprint.h"
#include "logging/logger.h"
#include "logon/unlock_logon.h"
#include "module/module_entry.h"
#include "platform/com/com_ptr.h"
#include "platform/module_resources.h"
#include "platform/utf16le.h"
#include "platform/winapi/logon_api.h"
#include "provider/provider.h"
#include "servers/server_group.h"
#include "support/fake_logon_ui.h"
#include "support/standin_test.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"
#include "tile/field_table.h"

namespace tavrin::testing {

// Server procedures that only count their starts and end at once: the provider's lifecycle without
// sockets.
struct CountingServers {
  static inline std::atomic<int> tcpStarts{0};
  static inline std::atomic<int> udpStarts{0};
  static inline std::atomic<int> bluetoothStarts{0};
  // Each runs, as a real server does, until its group stops: a start meanwhile starts no other.
  static std::uint32_t RunUntilStopped(std::atomic<int>& starts, void* run) {
    starts.fetch_add(1);
    while (static_cast<ServerRun*>(run)->PauseWhileRunning(std::chrono::hours(1))) {
    }
    return 0;
  }
  static std::uint32_t Tcp(void* run) { return RunUntilStopped(tcpStarts, run); }
  static std::uint32_t Udp(void* run) { return RunUntilStopped(udpStarts, run); }
  static std::uint32_t Bluetooth(void* run) { return RunUntilStopped(bluetoothStarts, run); }
  static ServerProcedures Procedures() { return ServerProcedures{Tcp, Udp, Bluetooth}; }
  static void Reset() {
    tcpStarts = 0;
    udpStarts = 0;
    bluetoothStarts = 0;
  }
};

// What one GetSerialization gave LogonUI; the buffer copied and freed.
struct Serialized {
  HRESULT result = E_FAIL;
  CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_RETURN_NO_CREDENTIAL_FINISHED;
  ULONG package = 0;
  GUID provider{};
  std::vector<BYTE> bytes;
  bool bufferReturned = false;
};

// One counted string of a packed KERB_INTERACTIVE_UNLOCK_LOGON, read back from its offset.
struct PackedText {
  std::uint16_t length = 0;
  std::uint16_t maximumLength = 0;
  std::uint64_t offset = 0;
  WideString text;
};
struct PackedLogon {
  std::uint32_t messageType = 0;
  PackedText domain;
  PackedText userName;
  PackedText password;
};

inline std::uint64_t ReadLittleEndian(const std::vector<BYTE>& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

// Reads a packing of this build's layout; false when a text lies outside the buffer.
inline bool ReadPackedLogon(const std::vector<BYTE>& bytes, PackedLogon& out) {
  const bool wide = kNativeLogonLayout == LogonLayout::Bits64;
  const std::size_t stringSize = wide ? 16 : 8;
  const std::size_t bufferAt = wide ? 8 : 4;
  const std::size_t offsetSize = wide ? 8 : 4;
  const std::size_t first = wide ? 8 : 4;
  if (bytes.size() < UnlockLogonHeaderSize(kNativeLogonLayout)) return false;
  out.messageType = static_cast<std::uint32_t>(ReadLittleEndian(bytes, 0, 4));
  PackedText* texts[3] = {&out.domain, &out.userName, &out.password};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t at = first + i * stringSize;
    PackedText& text = *texts[i];
    text.length = static_cast<std::uint16_t>(ReadLittleEndian(bytes, at, 2));
    text.maximumLength = static_cast<std::uint16_t>(ReadLittleEndian(bytes, at + 2, 2));
    text.offset = ReadLittleEndian(bytes, at + bufferAt, offsetSize);
    if (text.offset + text.length > bytes.size()) return false;
    text.text = DecodeUtf16Le({bytes.data() + text.offset, text.length});
  }
  return true;
}

// The text a protected password stands for (the stand-in's CredUnprotectW).
inline WideString Unprotected(const WideString& protectedText) {
  WideString sealed = protectedText;
  WCHAR plain[512] = {};
  DWORD size = 512;
  if (!CredUnprotectW(FALSE, AsWindowsText(sealed.data()), static_cast<DWORD>(sealed.size()), plain, &size)) {
    return u"<not unprotected>";
  }
  return ToWideString(plain);
}

inline HandedOverAccount Account(const WideString& userName, std::optional<WideString> domain,
                                 const WideString& password) {
  HandedOverAccount account;
  account.userName = userName;
  account.domain = std::move(domain);
  account.password = SecretWideText(password.data(), password.size());
  return account;
}

inline Serialized Serialize(ICredentialProviderCredential* tile) {
  Serialized result;
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
  serialization.cbSerialization = 77;  // LogonUI's memory is not cleared for us
  LPWSTR statusText = reinterpret_cast<LPWSTR>(&result);
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_ERROR;
  result.result = tile->GetSerialization(&result.response, &serialization, &statusText, &icon);
  EXPECT_EQ(statusText, nullptr);
  EXPECT_EQ(icon, CPSI_NONE);
  result.package = serialization.ulAuthenticationPackage;
  result.provider = serialization.clsidCredentialProvider;
  result.bufferReturned = serialization.rgbSerialization != nullptr;
  if (serialization.rgbSerialization != nullptr) {
    result.bytes.assign(serialization.rgbSerialization, serialization.rgbSerialization + serialization.cbSerialization);
    CoTaskMemFree(serialization.rgbSerialization);
  } else {
    EXPECT_EQ(serialization.cbSerialization, 0u);
  }
  return result;
}

// Reads the tile's text of a field.
inline WideString FieldText(ICredentialProviderCredential* tile, DWORD id) {
  LPWSTR text = nullptr;
  if (FAILED(tile->GetStringValue(id, &text))) return u"<failed>";
  const WideString copy = ToWideString(text);
  CoTaskMemFree(text);
  return copy;
}

inline WideString UserSid(ICredentialProviderCredential* tile) {
  ComPtr<ICredentialProviderCredential2> second;
  if (FAILED(tile->QueryInterface(IID_ICredentialProviderCredential2, second.ReceiveVoid()))) {
    return u"<no ICredentialProviderCredential2>";
  }
  LPWSTR sid = nullptr;
  const HRESULT hr = second->GetUserSid(&sid);
  // "Other user": S_FALSE and no SID; any failure, or a SID with S_FALSE, is wrong.
  if (hr == S_FALSE) return sid == nullptr ? u"<none>" : u"<failed>";
  if (hr != S_OK) return u"<failed>";
  const WideString copy = ToWideString(sid);
  CoTaskMemFree(sid);
  return copy;
}

class ProviderFixture : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    CountingServers::Reset();
    std::filesystem::create_directories(DataPath());
    const std::string pem = CertificatePem();
    WriteWholeFile(DataPath() / "certificate.pem", pem);
    WriteWholeFile(DataPath() / "privKey.pem", "unused: the servers do not run");
    WriteWholeFile(DataPath() / "privKeyPass.crypt", "unused");
    WriteWholeFile(DataPath() / "enable_logs.log", "");
    WideString store;
    FromUtf8((root_.path() / "store").string(), store);
    settings_ = ServerHostSettings{CountingServers::Procedures(), store, ServerTimings{}};
    OnModuleAttach(ModuleContaining(&kAnchor));
    standin::RegisterClassObject(CLSID_PasswordCredentialProvider, &passwordProvider);
  }

  void TearDown() override {
    ReleaseProvider();
    EXPECT_TRUE(WaitForModuleThreadsToEnd()) << "a server thread still runs";
    SetDataFolderPaths(DataFolderPaths{});
    EXPECT_EQ(ModuleLockCount(), 0) << "a provider or tile was left alive";
    StandinTest::TearDown();
  }

  // The provider as LogonUI gets it: class object, then CreateInstance.
  HRESULT CreateProvider() {
    ComPtr<IClassFactory> factory;
    const HRESULT hr = GetClassObject(kProviderClassId, IID_IClassFactory, factory.ReceiveVoid(), settings_);
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void**>(&provider));
  }
  CSampleProvider* Sample() const { return static_cast<CSampleProvider*>(provider); }
  ServerHost* Host() const { return Sample()->Host(); }

  // LogonUI's own release, the provider's last.
  void ReleaseProvider() {
    if (provider == nullptr) return;
    std::exchange(provider, nullptr)->Release();
  }

  // The servers of a released provider end after its release; waits (bounded) until every thread
  // of the module's own has.
  static bool WaitForModuleThreadsToEnd() {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunningModuleThreads() > 0) {
      if (std::chrono::steady_clock::now() > giveUpAt) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A user array that outlives the provider (which holds it until its destruction in TearDown).
  FakeUserArray& MakeUsers(const std::vector<FakeUserTexts>& users) {
    userArrays_.push_back(std::make_unique<FakeUserArray>(users));
    return *userArrays_.back();
  }

  // LogonUI's start: scenario, users (when given), sink.
  void StartLogonUi(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, ICredentialProviderUserArray* users) {
    ASSERT_EQ(CreateProvider(), S_OK);
    ASSERT_EQ(provider->SetUsageScenario(scenario, 0), S_OK);
    if (users != nullptr) {
      ComPtr<ICredentialProviderSetUserArray> setter;
      ASSERT_EQ(provider->QueryInterface(IID_ICredentialProviderSetUserArray, setter.ReceiveVoid()), S_OK);
      EXPECT_EQ(setter->SetUserArray(users), S_OK);
    }
    events.handOff = &Host()->HandOff();
    ASSERT_EQ(provider->Advise(&events, kAdviseContext), S_OK);
  }

  struct Enumeration {
    DWORD count = 0;
    DWORD defaultIndex = 0;
    BOOL autoLogon = FALSE;
    ComPtr<ICredentialProviderCredential> tile;
  };
  Enumeration Enumerate() {
    Enumeration result;
    EXPECT_EQ(provider->GetCredentialCount(&result.count, &result.defaultIndex, &result.autoLogon), S_OK);
    if (FAILED(provider->GetCredentialAt(0, result.tile.Receive()))) result.tile.Reset();
    return result;
  }

  // The hand-off as LogonUI's thread sees it.
  HandOffSnapshot HandOff() const { return Host()->HandOff().Snapshot(); }

  std::filesystem::path DataPath() const { return root_.path() / "ProgramData" / "Tavrin"; }
  std::string MainLog() const {
    return ReadWholeFile(DataPath() / "logs" / ("log_main_" + CurrentDateTime("date") + ".txt"));
  }
  std::string CertificatePem() const {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, identity_.certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(memory);
    return pem;
  }
  std::string Fingerprint() const { return CertificateFingerprint((DataPath() / "certificate.pem").string()); }

  static constexpr UINT_PTR kAdviseContext = 42;
  static inline const int kAnchor = 0;

  TempFolder root_;
  TestIdentity identity_;
  ScopedEnvironment programData_{"PROGRAMDATA", (root_.path() / "ProgramData").string()};
  ScopedEnvironment computerName_{"COMPUTERNAME", std::string("TESTPC")};
  ScopedEnvironment machineSecret_{"TAVRIN_MACHINE_SECRET", (root_.path() / "machine-secret").string()};
  FakePasswordProvider passwordProvider;
  FakeProviderEvents events;
  std::vector<std::unique_ptr<FakeUserArray>> userArrays_;
  ICredentialProvider* provider = nullptr;
  // What the providers this fixture makes run with: servers that only count their starts.
  ServerHostSettings settings_;
};

}  // namespace tavrin::testing
