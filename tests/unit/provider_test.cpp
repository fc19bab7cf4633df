// The credential provider as LogonUI drives it: usage scenarios, advising, field descriptors, the
// one tile it enumerates and how a handed-over account is matched against the Windows users.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "accounts/phone_accounts.h"
#include "support/provider_fixture.h"
#include "tile/tile.h"

namespace tavrin::testing {
namespace {

using Provider = ProviderFixture;

struct ScenarioCase {
  const char* name;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
  HRESULT expected;
};
void PrintTo(const ScenarioCase& scenario, std::ostream* out) { *out << scenario.name; }

class UsageScenario : public ProviderFixture, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(UsageScenario, OnlyLogonAndUnlockMakeAHostAndStartServers) {
  const ScenarioCase& scenario = GetParam();
  ASSERT_EQ(CreateProvider(), S_OK);
  EXPECT_EQ(provider->SetUsageScenario(scenario.scenario, 0), scenario.expected);
  const bool supported = SUCCEEDED(scenario.expected);
  EXPECT_EQ(Host() != nullptr, supported);
  if (Host() != nullptr) {
    Host()->StopServers();
    Host()->WaitForThreads();  // so their counts are in
  }
  EXPECT_EQ(CountingServers::tcpStarts.load(), supported ? 1 : 0);
  EXPECT_EQ(CountingServers::udpStarts.load(), supported ? 1 : 0);
  EXPECT_EQ(CountingServers::bluetoothStarts.load(), supported ? 1 : 0);
  EXPECT_EQ(std::filesystem::exists(root_.path() / "store" / "id"), supported) << "the store makes the computer id";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, UsageScenario,
    ::testing::Values(ScenarioCase{"Logon", CPUS_LOGON, S_OK}, ScenarioCase{"Unlock", CPUS_UNLOCK_WORKSTATION, S_OK},
                      ScenarioCase{"ChangePassword", CPUS_CHANGE_PASSWORD, E_NOTIMPL},
                      ScenarioCase{"CredUi", CPUS_CREDUI, E_NOTIMPL},
                      ScenarioCase{"Invalid", CPUS_INVALID, E_INVALIDARG},
                      ScenarioCase{"Plap", CPUS_PLAP, E_INVALIDARG},
                      ScenarioCase{"Beyond", static_cast<CREDENTIAL_PROVIDER_USAGE_SCENARIO>(99), E_INVALIDARG}),
    [](const ::testing::TestParamInfo<ScenarioCase>& param) { return std::string(param.param.name); });

TEST_F(Provider, ASecondScenarioChangesOnlyTheScenario) {
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  ServerHost* host = Host();
  EXPECT_EQ(provider->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
  EXPECT_EQ(Host(), host) << "no new host, no new store";
  host->StopServers();
  host->WaitForThreads();
  EXPECT_EQ(CountingServers::tcpStarts.load(), 1) << "no server start";

  // The tile packs for the scenario set last.
  host->HandOff().Offer(Account(u"bob", WideString(u"CORP"), u"pw"));
  Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  const Serialized serialized = Serialize(enumeration.tile.Get());
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.messageType, 7u);
}

// LogonUI's last release ends a provider that made its servers at once: they are told to stop, and
// the module may be unloaded once their threads have ended, not before.
TEST_F(Provider, TheLastReleaseEndsTheProviderAndTheModuleUnloadsOnceItsServersEnded) {
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  EXPECT_EQ(std::exchange(provider, nullptr)->Release(), 0u) << "the provider holds no reference of its own";
  EXPECT_EQ(ModuleLockCount(), 0);
  ASSERT_TRUE(WaitForModuleThreadsToEnd());
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(Provider, AdviseTwiceKeepsTheSecondSinkAndStartsServersOnce) {
  FakeProviderEvents first;
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
  ASSERT_EQ(provider->Advise(&first, 1), S_OK);
  EXPECT_EQ(first.references.load(), 2u);
  ASSERT_EQ(provider->Advise(&events, 2), S_OK);
  EXPECT_EQ(first.references.load(), 1u) << "the first sink is released";
  EXPECT_EQ(events.references.load(), 2u);

  Host()->HandOff().Offer(Account(u"bob", WideString(u"CORP"), u"pw"));
  EXPECT_EQ(first.calls.load(), 0);
  EXPECT_EQ(events.calls.load(), 1);
  EXPECT_EQ(events.lastContext.load(), 2u);

  EXPECT_EQ(provider->UnAdvise(), S_OK);
  EXPECT_EQ(events.references.load(), 1u);
  EXPECT_NE(MainLog().find("Stopping TVR servers..."), std::string::npos);
  Host()->WaitForThreads();
  EXPECT_EQ(CountingServers::tcpStarts.load(), 1) << "threads are created once";
  EXPECT_EQ(CountingServers::udpStarts.load(), 1);
  EXPECT_EQ(CountingServers::bluetoothStarts.load(), 1);
}

TEST_F(Provider, UnAdviseWithoutAdviseStopsNothing) {
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  EXPECT_EQ(provider->UnAdvise(), S_OK);
  EXPECT_EQ(MainLog().find("Stopping TVR servers..."), std::string::npos);
}

TEST_F(Provider, AdviseAfterUnAdviseStartsTheServersAgain) {
  StartLogonUi(CPUS_LOGON, nullptr);
  EXPECT_EQ(provider->UnAdvise(), S_OK);
  EXPECT_EQ(provider->Advise(&events, kAdviseContext), S_OK);
  EXPECT_EQ(provider->UnAdvise(), S_OK);
  Host()->WaitForThreads();
  EXPECT_EQ(CountingServers::tcpStarts.load(), 2);
}

struct DescriptorCase {
  DWORD index;
  HRESULT expected;
  CREDENTIAL_PROVIDER_FIELD_TYPE type;
  const char16_t* label;
  GUID typeGuid;
};
void PrintTo(const DescriptorCase& descriptor, std::ostream* out) { *out << "field " << descriptor.index; }

class FieldDescriptor : public ProviderFixture, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(FieldDescriptor, CopiesTheTableRow) {
  const DescriptorCase& expected = GetParam();
  ASSERT_EQ(CreateProvider(), S_OK);
  DWORD count = 0;
  EXPECT_EQ(provider->GetFieldDescriptorCount(&count), S_OK);
  EXPECT_EQ(count, 15u);
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = reinterpret_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(&count);
  ASSERT_EQ(provider->GetFieldDescriptorAt(expected.index, &descriptor), expected.expected);
  if (FAILED(expected.expected)) {
    EXPECT_EQ(descriptor, nullptr);
    return;
  }
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->dwFieldID, expected.index);
  EXPECT_EQ(descriptor->cpft, expected.type);
  EXPECT_EQ(TextOf(descriptor->pszLabel), expected.label);
  EXPECT_TRUE(IsEqualGUID(descriptor->guidFieldType, expected.typeGuid));
  CoTaskMemFree(descriptor->pszLabel);
  CoTaskMemFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FieldDescriptor,
    ::testing::Values(DescriptorCase{0, S_OK, CPFT_TILE_IMAGE, u"Image", CPFG_CREDENTIAL_PROVIDER_LOGO},
                      DescriptorCase{1, S_OK, CPFT_SMALL_TEXT, u"Tooltip", CPFG_CREDENTIAL_PROVIDER_LABEL},
                      DescriptorCase{8, S_OK, CPFT_SMALL_TEXT, u"Display name: ", GUID{}},
                      DescriptorCase{11, S_OK, CPFT_COMMAND_LINK, u"Hide additional controls", GUID{}},
                      DescriptorCase{14, S_OK, CPFT_COMBOBOX, u"Combobox", GUID{}},
                      DescriptorCase{15, E_INVALIDARG, CPFT_INVALID, u"", GUID{}},
                      DescriptorCase{0xFFFFFFFFu, E_INVALIDARG, CPFT_INVALID, u"", GUID{}}));

TEST_F(Provider, AFailingLabelCopyGivesNoDescriptor) {
  ASSERT_EQ(CreateProvider(), S_OK);
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
  standin::InjectFault(standin::Call::SHStrDupW, {static_cast<std::uint32_t>(E_OUTOFMEMORY)});
  EXPECT_EQ(provider->GetFieldDescriptorAt(2, &descriptor), E_OUTOFMEMORY);
  EXPECT_EQ(descriptor, nullptr);
  standin::InjectFault(standin::Call::CoTaskMemAlloc, {});
  EXPECT_EQ(provider->GetFieldDescriptorAt(2, &descriptor), E_OUTOFMEMORY);
  EXPECT_EQ(descriptor, nullptr);
}

TEST_F(Provider, WithoutAHandOffTheIdleTileHasNoDefault) {
  FakeUserArray& users = MakeUsers({{u"alice", u"Alice", u"TESTPC\\alice", u"S-1-5-21-1"}});
  StartLogonUi(CPUS_LOGON, &users);
  const Enumeration enumeration = Enumerate();
  EXPECT_EQ(enumeration.count, 1u);
  EXPECT_EQ(enumeration.defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);
  EXPECT_EQ(enumeration.autoLogon, FALSE);
  ASSERT_TRUE(enumeration.tile);
  EXPECT_EQ(FieldText(enumeration.tile.Get(), kTooltipField), u"Tavrin");
  EXPECT_EQ(UserSid(enumeration.tile.Get()), u"<none>");
}

// A handed-over account, the Windows users LogonUI offers, and the tile that must come of them.
struct MatchCase {
  const char* name;
  WideString userName;
  std::optional<WideString> domain;
  std::optional<std::vector<FakeUserTexts>> users;  // nullopt: LogonUI gave no user array
  WideString tileSid;                               // "<none>" for a tile built for the account
  WideString tooltip;
};
void PrintTo(const MatchCase& match, std::ostream* out) { *out << match.name; }

const std::vector<FakeUserTexts> kThreeUsers = {
    {u"alice", u"Alice Smith", u"TESTPC\\alice", u"S-1-5-21-0", true, true},  // its display name cannot be read
    {u"bob", u"Bob", u"TESTPC\\bob", u"S-1-5-21-1"},
    {u"asmith", u"alice", u"TESTPC\\asmith", u"S-1-5-21-2"},
};

class AccountMatching : public ProviderFixture, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(AccountMatching, BuildsTheTileForTheMatchOrTheAccount) {
  const MatchCase& match = GetParam();
  FakeUserArray* users = match.users ? &MakeUsers(*match.users) : nullptr;
  StartLogonUi(CPUS_UNLOCK_WORKSTATION, users);
  Host()->HandOff().Offer(Account(match.userName, match.domain, u"pw"));
  EXPECT_EQ(events.calls.load(), 1) << "the hand-off tells LogonUI";
  EXPECT_EQ(events.callsOutsideLock.load(), 1);

  const Enumeration enumeration = Enumerate();
  EXPECT_EQ(enumeration.count, 1u);
  EXPECT_EQ(enumeration.defaultIndex, 0u);
  EXPECT_EQ(enumeration.autoLogon, TRUE);
  ASSERT_TRUE(enumeration.tile);
  EXPECT_EQ(UserSid(enumeration.tile.Get()), match.tileSid);
  EXPECT_EQ(FieldText(enumeration.tile.Get(), kTooltipField), match.tooltip);
  EXPECT_EQ(HandOff().domain, match.domain) << "enumerating leaves the hand-off as the phone sent it";
  if (users) {
    EXPECT_TRUE(users->UsersReleased());
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandOffs, AccountMatching,
    ::testing::Values(
        // The first user has the name but its display name fails, so it is skipped.
        MatchCase{"AliceMatchesTheDisplayNameAtIndex2", u"alice", std::nullopt, kThreeUsers, u"S-1-5-21-2", u"Tavrin"},
        MatchCase{"BobMatchesHisUserName", u"bob", std::nullopt, kThreeUsers, u"S-1-5-21-1", u"Tavrin"},
        MatchCase{"CorpBobIsBuiltForTheAccountWhateverMatches", u"bob", WideString(u"CORP"), kThreeUsers, u"<none>",
                  u"Sample Credential"},
        MatchCase{"CarolMatchesNobodyAndIsOfThisComputer", u"carol", std::nullopt, kThreeUsers, u"<none>",
                  u"Sample Credential"},
        MatchCase{"AnEmptyUserArrayMatchesNobody", u"carol", std::nullopt, std::vector<FakeUserTexts>{}, u"<none>",
                  u"Sample Credential"},
        MatchCase{"NameMatchingIsCaseSensitive", u"BOB", std::nullopt, kThreeUsers, u"<none>", u"Sample Credential"},
        MatchCase{"NoUserArrayBuildsForTheAccountWithoutADomain", u"dave", std::nullopt, std::nullopt, u"<none>",
                  u"Sample Credential"}),
    [](const ::testing::TestParamInfo<MatchCase>& param) { return std::string(param.param.name); });

TEST_F(Provider, GetCredentialAtHasOnlyIndexZero) {
  StartLogonUi(CPUS_LOGON, nullptr);
  ICredentialProviderCredential* tile = reinterpret_cast<ICredentialProviderCredential*>(&tile);
  EXPECT_EQ(provider->GetCredentialAt(0, &tile), E_UNEXPECTED) << "nothing enumerated yet";
  EXPECT_EQ(tile, nullptr);
  Enumerate();
  tile = reinterpret_cast<ICredentialProviderCredential*>(&tile);
  EXPECT_EQ(provider->GetCredentialAt(1, &tile), E_INVALIDARG);
  EXPECT_EQ(tile, nullptr);
}

TEST_F(Provider, AFailedRebuildIsCountedButNeverHandedOut) {
  StartLogonUi(CPUS_LOGON, nullptr);
  standin::InjectFault(standin::Call::SHStrDupW, {static_cast<std::uint32_t>(E_OUTOFMEMORY)}, 3);
  DWORD count = 0;
  DWORD defaultIndex = 0;
  BOOL autoLogon = TRUE;
  EXPECT_EQ(provider->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
  EXPECT_EQ(count, 1u);
  ICredentialProviderCredential* tile = reinterpret_cast<ICredentialProviderCredential*>(&tile);
  EXPECT_EQ(provider->GetCredentialAt(0, &tile), E_UNEXPECTED);
  EXPECT_EQ(tile, nullptr);
  EXPECT_TRUE(Enumerate().tile) << "the next enumeration builds the tile again";
}

TEST_F(Provider, AUserArrayFailingAtTheRebuildLeavesNoTile) {
  FakeUserArray& users = MakeUsers(kThreeUsers);
  StartLogonUi(CPUS_LOGON, &users);
  Host()->HandOff().Offer(Account(u"bob", std::nullopt, u"pw"));
  users.getAtCallsBeforeFailure = 2;  // matching reads users 0 and 1 (bob), then the rebuild fails
  const Enumeration enumeration = Enumerate();
  EXPECT_EQ(enumeration.count, 1u);
  EXPECT_EQ(enumeration.autoLogon, TRUE);
  EXPECT_FALSE(enumeration.tile);
  EXPECT_EQ(HandOff().domain, std::nullopt) << "bob matched a Windows user";
  EXPECT_TRUE(users.UsersReleased());
}

TEST_F(Provider, AUserArrayThatCannotBeReadMatchesNobody) {
  FakeUserArray& users = MakeUsers(kThreeUsers);
  StartLogonUi(CPUS_LOGON, &users);
  Host()->HandOff().Offer(Account(u"bob", std::nullopt, u"pw"));
  users.getAtCallsBeforeFailure = 0;
  const Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  EXPECT_EQ(UserSid(enumeration.tile.Get()), u"<none>") << "built for the account on this computer";
  const Serialized serialized = Serialize(enumeration.tile.Get());
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.domain.text, u"TESTPC");
}

TEST_F(Provider, CallsBeforeAnyScenarioNeverTouchAMissingHost) {
  ASSERT_EQ(CreateProvider(), S_OK);
  EXPECT_EQ(provider->Advise(&events, kAdviseContext), S_OK);
  EXPECT_EQ(CountingServers::tcpStarts.load(), 0);
  const Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  EXPECT_EQ(enumeration.defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);
  const Serialized serialized = Serialize(enumeration.tile.Get());
  EXPECT_EQ(serialized.result, E_UNEXPECTED) << "the idle tile has nothing to pack";
  EXPECT_EQ(serialized.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
  EXPECT_EQ(provider->UnAdvise(), S_OK);
  EXPECT_EQ(events.references.load(), 1u);
  EXPECT_EQ(provider->SetSerialization(nullptr), E_NOTIMPL);
}

TEST_F(Provider, TheUserArrayIsHeldUntilReplaced) {
  FakeUserArray& first = MakeUsers({});
  FakeUserArray& second = MakeUsers({});
  StartLogonUi(CPUS_LOGON, &first);
  EXPECT_EQ(first.references.load(), 2u);
  ComPtr<ICredentialProviderSetUserArray> setter;
  ASSERT_EQ(provider->QueryInterface(IID_ICredentialProviderSetUserArray, setter.ReceiveVoid()), S_OK);
  EXPECT_EQ(setter->SetUserArray(&second), S_OK);
  EXPECT_EQ(first.references.load(), 1u);
  EXPECT_EQ(second.references.load(), 2u);
  ComPtr<ICredentialProvider> back;
  ASSERT_EQ(setter->QueryInterface(IID_IUnknown, back.ReceiveVoid()), S_OK);
  EXPECT_EQ(back.Get(), provider) << "IUnknown is the primary interface from either pointer";
  back.Reset();
  setter.Reset();
  ReleaseProvider();
  EXPECT_EQ(second.references.load(), 1u) << "the destruction releases it";
}

// The idle tile's fields: each one's state, interactive state and text (the image has none).
struct FieldShown {
  CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_HIDDEN;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_NONE;
  WideString text;
  bool operator==(const FieldShown&) const = default;
};
std::vector<FieldShown> FieldsShown(ICredentialProviderCredential* tile) {
  std::vector<FieldShown> fields(kTileFieldCount);
  for (DWORD id = 0; id < kTileFieldCount; ++id) {
    EXPECT_EQ(tile->GetFieldState(id, &fields[id].state, &fields[id].interactive), S_OK);
    fields[id].text = FieldText(tile, id);
  }
  return fields;
}

TEST_F(Provider, UnderOpenAndOffTheIdleTileIsTheTilesOwnIdleTile) {
  WideString data;
  ASSERT_TRUE(FromUtf8(DataPath().string(), data));
  SetDataFolderPaths(DataFolderPathsUnder(data));
  auto* bare = new CSampleCredential;
  const auto idle = ComPtr<ICredentialProviderCredential>::Attach(bare);
  ASSERT_EQ(bare->InitializeForUser(CPUS_LOGON, nullptr, nullptr, 0), S_OK);
  const std::vector<FieldShown> expected = FieldsShown(idle.Get());
  EXPECT_EQ(expected[kHelperLinkField].state, CPFS_HIDDEN);
  EXPECT_EQ(expected[kSpareTextField].text, u"");
  for (const PairingMode mode : {PairingMode::Open, PairingMode::Off}) {
    settings_.module.pairing = mode;
    StartLogonUi(CPUS_LOGON, nullptr);
    const Enumeration enumeration = Enumerate();
    ASSERT_TRUE(enumeration.tile);
    EXPECT_EQ(FieldsShown(enumeration.tile.Get()), expected) << static_cast<int>(mode);
    EXPECT_EQ(enumeration.tile->CommandLinkClicked(kHelperLinkField), E_INVALIDARG);
    ASSERT_EQ(provider->UnAdvise(), S_OK);
    ReleaseProvider();
  }
}

class PairingAtThePc : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    settings_.module.pairing = PairingMode::AtThePc;
    settings_.pairingWindow = PairingWindowTiming{kPairingWindowLength, [this] { return now.load(); }};
    StartLogonUi(CPUS_LOGON, nullptr);
  }
  // Waits for LogonUI to have been told calls times in all.
  bool WaitForCredentialsChanged(int calls) {
    for (int i = 0; i < 1000 && events.calls.load() < calls; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return events.calls.load() >= calls;
  }
  PairingResult Pair(const char* uuid, const TestIdentity& phone) {
    return Host()->Accounts().Pair(uuid, phone::CertificatePem(phone.certificate.get())).result;
  }
  WideString PairingStatus() {
    const Enumeration enumeration = Enumerate();
    return enumeration.tile ? FieldText(enumeration.tile.Get(), kSpareTextField) : u"<no tile>";
  }

  static constexpr const char* kFirst = "0f8fad5b-d9cb-469f-a165-70867728950e";
  static constexpr const char* kSecond = "1f8fad5b-d9cb-469f-a165-70867728950e";
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{}};
  TestIdentity first;
  TestIdentity second;
};

TEST_F(PairingAtThePc, TheTilesLinkOpensItForOnePhoneAndLogonUiIsToldOfEachChange) {
  const Enumeration idle = Enumerate();
  ASSERT_TRUE(idle.tile);
  EXPECT_EQ(FieldText(idle.tile.Get(), kHelperLinkField), u"Pair a phone");
  EXPECT_EQ(Pair(kFirst, first), PairingResult::PairingClosed) << "before the click";
  EXPECT_NE(MainLog().find("New pairing refused: pairing is not open at the PC"), std::string::npos);

  ASSERT_EQ(idle.tile->CommandLinkClicked(kHelperLinkField), S_OK);
  ASSERT_TRUE(WaitForCredentialsChanged(1)) << "the opening is shown again";
  EXPECT_EQ(events.lastContext.load(), kAdviseContext);
  EXPECT_EQ(PairingStatus().rfind(u"Pairing a phone is open until ", 0), 0u);

  EXPECT_EQ(Pair(kFirst, first), PairingResult::Paired);
  ASSERT_TRUE(WaitForCredentialsChanged(2)) << "and the closing by the pairing";
  EXPECT_EQ(PairingStatus(), u"");
  EXPECT_EQ(Pair(kSecond, second), PairingResult::PairingClosed) << "one phone per opening";
  EXPECT_EQ(Pair(kFirst, first), PairingResult::Paired) << "the paired phone pairs again";
}

TEST_F(PairingAtThePc, ItClosesTwoMinutesAfterTheClickAndLogonUiIsTold) {
  ASSERT_EQ(Enumerate().tile->CommandLinkClicked(kHelperLinkField), S_OK);
  ASSERT_TRUE(WaitForCredentialsChanged(1));
  now.store(now.load() + kPairingWindowLength - std::chrono::seconds(1));
  EXPECT_NE(PairingStatus(), u"");
  now.store(now.load() + std::chrono::seconds(1));
  ASSERT_TRUE(WaitForCredentialsChanged(2)) << "the time ran out with no LogonUI call under way";
  EXPECT_EQ(PairingStatus(), u"");
  EXPECT_EQ(Pair(kFirst, first), PairingResult::PairingClosed);
}

}  // namespace
}  // namespace tavrin::testing
