// The first logon or unlock screen of a PC without its identity: LogonUI's calls return while the
// identity is made on a thread of the module's, the idle tile shows no fingerprint meanwhile and
// then the identity's own through its sink, and the servers serve only once it is made, or never
// when their provider stops first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "certificates/tls_identity_preparation.h"
#include "module/module_entry.h"
#include "support/held_generation.h"
#include "support/provider_fixture.h"
#include "tile/field_table.h"
#include "tile/fingerprint_lines.h"

namespace tavrin::testing {
namespace {

// Server procedures that note whether the identity was made when each started, then run until
// their group stops.
struct IdentityServers {
  static inline HeldGeneration* held = nullptr;
  static inline std::atomic<int> beforeIdentity{0};
  static inline std::atomic<int> afterIdentity{0};
  static std::uint32_t Serve(void* run) {
    (held->Made() ? afterIdentity : beforeIdentity).fetch_add(1);
    while (static_cast<ServerRun*>(run)->PauseWhileRunning(std::chrono::hours(1))) {
    }
    return 0;
  }
};

// Waits (bounded) for a state another thread makes.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 20000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class FirstStart : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    IdentityServers::held = &held;
    IdentityServers::beforeIdentity = 0;
    IdentityServers::afterIdentity = 0;
    settings_.procedures = ServerProcedures{IdentityServers::Serve, IdentityServers::Serve, IdentityServers::Serve};
    settings_.identity = identity;
  }
  void TearDown() override {
    held.Let(false);
    for (ICredentialProviderCredential* tile : advised) tile->UnAdvise();
    advised.clear();
    tiles.clear();
    for (ICredentialProvider*& other : others) std::exchange(other, nullptr)->Release();
    ProviderFixture::TearDown();
    IdentityServers::held = nullptr;
  }

  // One more provider as LogonUI makes one per screen, at its first scenario.
  ICredentialProvider* AnotherProvider() {
    ComPtr<IClassFactory> factory;
    ICredentialProvider* made = nullptr;
    EXPECT_EQ(GetClassObject(kProviderClassId, IID_IClassFactory, factory.ReceiveVoid(), settings_), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void**>(&made)), S_OK);
    EXPECT_EQ(made->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
    others.push_back(made);
    return made;
  }
  // A tile's sink, which lives as long as the test's tiles.
  FakeCredentialEvents& NewSink() {
    sinks.push_back(std::make_unique<FakeCredentialEvents>());
    return *sinks.back();
  }
  // The provider's idle tile, advised with its own sink.
  ICredentialProviderCredential* ShownTile(ICredentialProvider* from, FakeCredentialEvents& sink) {
    DWORD count = 0;
    DWORD defaultIndex = 0;
    BOOL autoLogon = FALSE;
    EXPECT_EQ(from->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
    ComPtr<ICredentialProviderCredential> tile;
    EXPECT_EQ(from->GetCredentialAt(0, tile.Receive()), S_OK);
    if (tile == nullptr) return nullptr;
    EXPECT_EQ(tile->Advise(&sink), S_OK);
    advised.push_back(tile.Get());
    tiles.push_back(std::move(tile));
    return tiles.back().Get();
  }
  std::vector<std::pair<DWORD, WideString>> FingerprintSet() const {
    const FingerprintLines lines = SplitFingerprint(Fingerprint());
    return {{kFingerprintFirstField, lines.first}, {kFingerprintSecondField, lines.second}};
  }

  HeldGeneration held;
  std::shared_ptr<TlsIdentityPreparation> identity = held.Preparation();
  std::vector<std::unique_ptr<FakeCredentialEvents>> sinks;
  std::vector<ComPtr<ICredentialProviderCredential>> tiles;
  std::vector<ICredentialProviderCredential*> advised;
  std::vector<ICredentialProvider*> others;
};

TEST_F(FirstStart, LogonUiIsAnsweredAtOnceTheTileFollowsTheIdentityAndTheServersServeAfterIt) {
  StartLogonUi(CPUS_LOGON, nullptr);  // returns with the generation held
  ASSERT_TRUE(held.WaitUntilStarted());
  FakeCredentialEvents& sink = NewSink();
  ICredentialProviderCredential* tile = ShownTile(provider, sink);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(FieldText(tile, kFingerprintFirstField), u"Certificate SHA: ") << "no fingerprint yet";
  EXPECT_EQ(FieldText(tile, kFingerprintSecondField), u"");
  EXPECT_EQ(FieldText(tile, kStatusField), u"The module is active!");
  EXPECT_EQ(IdentityServers::beforeIdentity.load() + IdentityServers::afterIdentity.load(), 0);

  held.Let(true);
  ASSERT_TRUE(Eventually([&] { return sink.Strings().size() >= 2; }));
  EXPECT_EQ(sink.Strings(), FingerprintSet()) << "both lines, through the tile's sink";
  EXPECT_EQ(sink.lastTile, tile);
  EXPECT_EQ(FieldText(tile, kFingerprintFirstField), FingerprintSet()[0].second);
  EXPECT_EQ(FieldText(tile, kFingerprintSecondField), FingerprintSet()[1].second);
  ASSERT_TRUE(Eventually([] { return IdentityServers::afterIdentity.load() == 3; }));
  EXPECT_EQ(IdentityServers::beforeIdentity.load(), 0);

  // A tile made afterwards reads the identity at once.
  FakeCredentialEvents& laterSink = NewSink();
  ICredentialProviderCredential* later = ShownTile(provider, laterSink);
  EXPECT_EQ(FieldText(later, kFingerprintFirstField), FingerprintSet()[0].second);
  EXPECT_TRUE(laterSink.Strings().empty());
}

enum class Stop { UnAdvise, Release };

class FirstStartStopped : public FirstStart, public ::testing::WithParamInterface<Stop> {};

TEST_P(FirstStartStopped, BeforeTheIdentityIsMadeStartsNoServerAndLeavesNothingBehind) {
  StartLogonUi(CPUS_LOGON, nullptr);
  ASSERT_TRUE(held.WaitUntilStarted());
  FakeCredentialEvents& sink = NewSink();
  ASSERT_NE(ShownTile(provider, sink), nullptr);
  if (GetParam() == Stop::UnAdvise) {
    ASSERT_EQ(provider->UnAdvise(), S_OK);
  } else {
    for (ICredentialProviderCredential* tile : advised) tile->UnAdvise();
    advised.clear();
    tiles.clear();
    ReleaseProvider();
  }
  // The stopped servers end while the generation still runs; it alone keeps the module loaded.
  ASSERT_TRUE(Eventually([] { return RunningModuleThreads() == 1; }));
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  held.Let(true);
  ASSERT_TRUE(WaitForModuleThreadsToEnd());
  EXPECT_EQ(IdentityServers::beforeIdentity.load() + IdentityServers::afterIdentity.load(), 0);
  if (GetParam() == Stop::Release) {
    EXPECT_EQ(ModuleLockCount(), 0) << "the tile the generation held went with it";
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, FirstStartStopped, ::testing::Values(Stop::UnAdvise, Stop::Release),
                         [](const ::testing::TestParamInfo<Stop>& stop) {
                           return std::string(stop.param == Stop::UnAdvise ? "UnAdvise" : "Release");
                         });

TEST_F(FirstStart, TwoProvidersShareOneGenerationAndBothFollowIt) {
  StartLogonUi(CPUS_LOGON, nullptr);
  ICredentialProvider* second = AnotherProvider();
  ASSERT_TRUE(held.WaitUntilStarted());
  FakeCredentialEvents& firstSink = NewSink();
  FakeCredentialEvents& secondSink = NewSink();
  ASSERT_NE(ShownTile(provider, firstSink), nullptr);
  ASSERT_NE(ShownTile(second, secondSink), nullptr);
  EXPECT_EQ(identity->Generations(), 1u) << "the second provider started none";

  held.Let(true);
  ASSERT_TRUE(Eventually([&] { return firstSink.Strings().size() >= 2 && secondSink.Strings().size() >= 2; }));
  EXPECT_EQ(firstSink.Strings(), FingerprintSet());
  EXPECT_EQ(secondSink.Strings(), FingerprintSet());
  ASSERT_TRUE(Eventually([] { return IdentityServers::afterIdentity.load() == 6; }));
  EXPECT_EQ(held.Started(), 1);
}

TEST_F(FirstStart, AFailedGenerationLetsTheServersTryAsBeforeAndTheNextScreenTriesAgain) {
  StartLogonUi(CPUS_LOGON, nullptr);
  ASSERT_TRUE(held.WaitUntilStarted());
  FakeCredentialEvents& sink = NewSink();
  ASSERT_NE(ShownTile(provider, sink), nullptr);
  std::filesystem::remove(DataPath() / "certificate.pem");  // what a generation that failed left
  held.Let(false);
  ASSERT_TRUE(Eventually([&] { return sink.Strings().size() >= 2; }));
  EXPECT_EQ(sink.Strings()[0].second, u"Certificate SHA: Error: Could not load communication certificate!");
  // The servers start and find no identity, as they did when the generation ran on LogonUI's thread.
  ASSERT_TRUE(Eventually([] { return IdentityServers::beforeIdentity.load() == 3; }));

  AnotherProvider();
  EXPECT_TRUE(held.WaitUntilStarted(2)) << "the next screen's provider generates again";
  EXPECT_EQ(identity->Generations(), 2u);
}

}  // namespace
}  // namespace tavrin::testing
