// The module's entry points, its class factory and what each provider creation does: the data
// folder's place and the probe of Windows' password provider (the updater is left alone until its
// link is clicked); then what the first logon or unlock screen sets up: the data folders, the
// identity and the first log line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "certificates/tls_identity_preparation.h"
#include "module/provider_creation.h"
#include "support/provider_fixture.h"

namespace tavrin::testing {
namespace {

class ModuleEntry : public ProviderFixture {
 protected:
  ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(kProviderClassId, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
    return factory;
  }
};

TEST_F(ModuleEntry, OnlyTheProviderClassHasAClassObject) {
  void* out = &out;
  EXPECT_EQ(DllGetClassObject(CLSID_PasswordCredentialProvider, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  CLSID nearlyOurs = kProviderClassId;
  nearlyOurs.Data4[7] ^= 1;
  out = &out;
  EXPECT_EQ(DllGetClassObject(nearlyOurs, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE) << "all 16 bytes count";
  EXPECT_EQ(out, nullptr);

  out = &out;
  EXPECT_EQ(DllGetClassObject(kProviderClassId, IID_ICredentialProvider, &out), E_NOINTERFACE)
      << "the class object is a factory, nothing else";
  EXPECT_EQ(out, nullptr);
}

TEST_F(ModuleEntry, FactoryAnswersItsTwoInterfacesWithOnePointer) {
  const ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(factory->QueryInterface(IID_IUnknown, unknown.ReceiveVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(factory.Get()));
  void* other = &other;
  EXPECT_EQ(factory->QueryInterface(IID_ICredentialProviderEvents, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(ModuleEntry, LockServerKeepsTheModuleLoadedUntilUndone) {
  const ComPtr<IClassFactory> factory = Factory();
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "factories do not count";
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleEntry, AggregationIsRefused) {
  const ComPtr<IClassFactory> factory = Factory();
  FakePasswordProvider::Instance outer;
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_ICredentialProvider, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(passwordProvider.created, 0) << "refused before anything runs";
}

TEST_F(ModuleEntry, CreationLeavesTheUpdateTaskAloneAndALogonScreenMakesTheFolders) {
  ASSERT_EQ(CreateProvider(), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live provider keeps the module";

  // The update task is asked for only when the tile's link is clicked.
  for (const std::string& entry : standin::Journal()) EXPECT_FALSE(entry.starts_with("RunScheduledTask")) << entry;

  WideString data;
  ASSERT_TRUE(FromUtf8(DataPath().string(), data));
  EXPECT_EQ(DataFolder(), data) << "located, so its settings can be read";
  EXPECT_EQ(LogsFolder(), u"") << "no log line before a logon or unlock screen";
  EXPECT_FALSE(std::filesystem::exists(DataPath() / "devices"));
  EXPECT_FALSE(std::filesystem::exists(DataPath() / "logs"));
  EXPECT_EQ(passwordProvider.created, 1);
  EXPECT_EQ(passwordProvider.instance.references.load(), 1u) << "the probe's instance is released at once";

  ASSERT_EQ(provider->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
  EXPECT_EQ(DevicesFolder(), data + u"/devices");
  EXPECT_EQ(LogsFolder(), data + u"/logs");
  EXPECT_EQ(EnableLogsPath(), data + u"/enable_logs.log");
  EXPECT_TRUE(std::filesystem::is_directory(DataPath() / "devices"));
  EXPECT_TRUE(std::filesystem::is_directory(DataPath() / "logs"));
  EXPECT_NE(MainLog().find("Provider started!"), std::string::npos);
}

TEST_F(ModuleEntry, ReleasedWithoutAScenarioTheProviderIsGone) {
  ASSERT_EQ(CreateProvider(), S_OK);
  ReleaseProvider();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Every credential prompt in a user's session makes providers; whatever they created would be that
// user's. Neither creation nor a scenario other than logon or unlock touches the file system.
TEST_F(ModuleEntry, ACredentialPromptCreatesNothing) {
  const std::filesystem::path programData = DataPath().parent_path();
  std::filesystem::remove_all(programData);
  std::filesystem::create_directories(programData);
  for (const CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario : {CPUS_CREDUI, CPUS_CHANGE_PASSWORD}) {
    ASSERT_EQ(CreateProvider(), S_OK);
    EXPECT_EQ(provider->SetUsageScenario(scenario, 0), E_NOTIMPL);
    EXPECT_EQ(Host(), nullptr);
    ReleaseProvider();
  }
  EXPECT_TRUE(std::filesystem::is_empty(programData)) << "no folder, no identity, no log";
}

TEST_F(ModuleEntry, AFreshDataFolderIsTheOwnersOnlyAndGetsAnIdentity) {
  std::filesystem::remove_all(DataPath());
  ASSERT_EQ(CreateProvider(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(DataPath())) << "made at the logon screen only";
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  struct stat info {};
  ASSERT_EQ(::stat(DataPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the data folder holds the private key";
  // The identity is made on a thread of the module's, while LogonUI goes on.
  ASSERT_TRUE(ModuleTlsIdentity()->AwaitSettled([] { return false; }));
  EXPECT_EQ(ModuleTlsIdentity()->Generations(), 1u);
  EXPECT_GT(std::filesystem::file_size(DataPath() / "certificate.pem"), 0u);
  EXPECT_GT(std::filesystem::file_size(DataPath() / "privKey.pem"), 0u);
  EXPECT_GT(std::filesystem::file_size(DataPath() / "privKeyPass.crypt"), 0u);
  for (const char* name : {"certificate.pem", "privKey.pem", "privKeyPass.crypt"}) {
    ASSERT_EQ(::stat((DataPath() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(DataPath() / "enable_logs.log")) << "logging is an administrator's choice";
  EXPECT_FALSE(std::filesystem::exists(DataPath() / "logs" / ("log_main_" + CurrentDateTime("date") + ".txt")))
      << "without the switch file nothing is logged";
}

TEST_F(ModuleEntry, ExistingFoldersAndIdentityAreLeftAsTheyAre) {
  std::filesystem::create_directories(DataPath() / "devices" / "phone");
  std::filesystem::create_directories(DataPath() / "logs");
  const std::string pem = CertificatePem();
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(DataPath() / "devices" / "phone"));
  EXPECT_EQ(ReadWholeFile(DataPath() / "certificate.pem"), pem);
}

// A data folder someone else made with wide rights (an administrator who created the logging switch
// first, an earlier version) ends the owner's only, with everything in it.
TEST_F(ModuleEntry, AnExistingDataFolderWithWideRightsEndsTheOwnersOnly) {
  std::filesystem::create_directories(DataPath() / "devices" / "phone");
  WriteWholeFile(DataPath() / "devices" / "phone" / "certificate.pem", "pinned");
  const std::string pem = CertificatePem();
  const std::pair<std::filesystem::path, mode_t> entries[] = {
      {DataPath(), 0700},
      {DataPath() / "devices", 0700},
      {DataPath() / "devices" / "phone", 0700},
      {DataPath() / "devices" / "phone" / "certificate.pem", 0600},
      {DataPath() / "certificate.pem", 0600},
      {DataPath() / "privKey.pem", 0600},
      {DataPath() / "privKeyPass.crypt", 0600},
      {DataPath() / "enable_logs.log", 0600},
  };
  for (const auto& [path, mode] : entries) {
    ASSERT_EQ(::chmod(path.c_str(), (mode & 0100) != 0 ? 0755 : 0644), 0) << path;
  }
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  for (const auto& [path, mode] : entries) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  EXPECT_EQ(ReadWholeFile(DataPath() / "certificate.pem"), pem) << "the identity is kept";
}

// A folder that is not the module's own: someone else's (a user who made it first, as ProgramData
// lets every user), or a link that could point anywhere. The module keeps no file there: no
// servers, no store, no log line, nothing made inside.
struct ForeignFolderCase {
  const char* name;
  const char* folder;  // under the data folder; "" for the data folder itself
  bool link;           // else owned by another user
};
void PrintTo(const ForeignFolderCase& foreign, std::ostream* out) { *out << foreign.name; }

class ForeignDataFolder : public ModuleEntry, public ::testing::WithParamInterface<ForeignFolderCase> {};

TEST_P(ForeignDataFolder, IsRefusedAtTheLogonScreen) {
  const ForeignFolderCase& foreign = GetParam();
  const std::filesystem::path folder = std::string(foreign.folder).empty() ? DataPath() : DataPath() / foreign.folder;
  const std::filesystem::path elsewhere = root_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  if (foreign.link) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(elsewhere, folder);
  } else {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(CreateProvider(), S_OK);
  EXPECT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), E_ACCESSDENIED);
  EXPECT_EQ(Host(), nullptr) << "no servers, no store";
  EXPECT_EQ(LogsFolder(), u"");
  EXPECT_FALSE(std::filesystem::exists(DataPath() / "logs" / ("log_main_" + CurrentDateTime("date") + ".txt")));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing written through the link";
}

INSTANTIATE_TEST_SUITE_P(Folders, ForeignDataFolder,
                         ::testing::Values(ForeignFolderCase{"DataFolderOfAnotherUser", "", false},
                                           ForeignFolderCase{"DataFolderIsALink", "", true},
                                           ForeignFolderCase{"LogsFolderOfAnotherUser", "logs", false},
                                           ForeignFolderCase{"LogsFolderIsALink", "logs", true},
                                           ForeignFolderCase{"DevicesFolderIsALink", "devices", true}),
                         [](const ::testing::TestParamInfo<ForeignFolderCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(ModuleEntry, WithoutProgramDataNoProviderIsMade) {
  ScopedEnvironment noProgramData("PROGRAMDATA", std::nullopt);
  EXPECT_EQ(CreateProvider(), E_FAIL) << "SHGetKnownFolderPath's failure";
  EXPECT_EQ(provider, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "the provider object was released again";
  EXPECT_EQ(DataFolder(), u"") << "no path hangs off the root";
}

TEST_F(ModuleEntry, AnEarlierDataFolderServesWhenProgramDataIsGone) {
  ASSERT_EQ(CreateProvider(), S_OK);
  ReleaseProvider();
  const WideString earlier = DataFolder();
  ScopedEnvironment noProgramData("PROGRAMDATA", std::nullopt);
  EXPECT_EQ(CreateProvider(), S_OK);
  EXPECT_EQ(DataFolder(), earlier);
}

TEST_F(ModuleEntry, ServerThreadsOfAnEarlierProviderReadStableFolderTexts) {
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  ReleaseProvider();
  const WideString data = DataFolder();
  const WideString logs = LogsFolder();
  std::atomic<bool> done{false};
  std::atomic<int> changed{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (DataFolder() != data || LogsFolder() != logs || DevicesFolder() != data + u"/devices") changed.fetch_add(1);
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(CreateProvider(), S_OK);
    ASSERT_EQ(provider->SetUsageScenario(i % 2 == 0 ? CPUS_LOGON : CPUS_CREDUI, 0), i % 2 == 0 ? S_OK : E_NOTIMPL);
    ReleaseProvider();
  }
  done = true;
  reader.join();
  EXPECT_EQ(changed.load(), 0) << "a later creation leaves equal texts in place";
}

TEST_F(ModuleEntry, AnInterfaceTheProviderLacksDestroysIt) {
  const ComPtr<IClassFactory> factory = Factory();
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProviderEvents, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Which password providers this Windows has, and what provider creation makes of it.
struct ProbeCase {
  const char* name;
  bool current;
  bool v1;
  std::optional<HRESULT> firstCallFails;  // a failure of the first CoCreateInstance other than "not registered"
  HRESULT expected;
  int probes;  // CoCreateInstance calls
};
void PrintTo(const ProbeCase& probe, std::ostream* out) { *out << probe.name; }

class PasswordProviderProbe : public ProviderFixture, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(PasswordProviderProbe, DecidesWhetherAProviderIsMade) {
  const ProbeCase& probe = GetParam();
  standin::ClearClassTable();
  if (probe.current) standin::RegisterClassObject(CLSID_PasswordCredentialProvider, &passwordProvider);
  if (probe.v1) standin::RegisterClassObject(CLSID_V1PasswordCredentialProvider, &passwordProvider);
  if (probe.firstCallFails) {
    standin::InjectFault(standin::Call::CoCreateInstance, {static_cast<std::uint32_t>(*probe.firstCallFails)});
  }
  standin::ClearJournal();
  EXPECT_EQ(CreateProvider(), probe.expected);
  EXPECT_EQ(provider != nullptr, SUCCEEDED(probe.expected));
  int probes = 0;
  for (const std::string& line : standin::Journal()) probes += line.rfind("CoCreateInstance", 0) == 0 ? 1 : 0;
  EXPECT_EQ(probes, probe.probes);
  ReleaseProvider();
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "no object and no module lock remain";
}

INSTANTIATE_TEST_SUITE_P(
    Systems, PasswordProviderProbe,
    ::testing::Values(ProbeCase{"CurrentProvider", true, false, std::nullopt, S_OK, 1},
                      ProbeCase{"OnlyTheV1Provider", false, true, std::nullopt, S_OK, 2},
                      ProbeCase{"NoPasswordProvider", false, false, std::nullopt, REGDB_E_CLASSNOTREG, 2},
                      ProbeCase{"OtherFailureIsNotRetried", true, true, E_ACCESSDENIED, E_ACCESSDENIED, 1}),
    [](const ::testing::TestParamInfo<ProbeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tavrin::testing
