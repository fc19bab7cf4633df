// What the tile hands LogonUI to log on with, byte for byte, and how every serialization, good or
// failed, consumes the hand-off and sends LogonUI back to the idle tile.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "handoff/packed_account.h"
#include "support/provider_fixture.h"

namespace tavrin::testing {
namespace {

class Serialization : public ProviderFixture {
 protected:
  // LogonUI's round after a hand-off: enumerate, take the tile, serialize.
  Serialized HandOverAndSerialize(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, ICredentialProviderUserArray* users,
                                  HandedOverAccount account) {
    StartLogonUi(scenario, users);
    Host()->HandOff().Offer(std::move(account));
    const Enumeration enumeration = Enumerate();
    EXPECT_TRUE(enumeration.tile);
    if (!enumeration.tile) return {};
    return Serialize(enumeration.tile.Get());
  }

  // After every serialization: nothing left of the hand-off, and LogonUI told (outside the lock).
  void ExpectHandOffConsumed() {
    const HandOffSnapshot state = HandOff();
    EXPECT_FALSE(state.credentialsReady);
    EXPECT_FALSE(state.passwordPending);
    EXPECT_EQ(events.calls.load(), 2) << "one CredentialsChanged for the hand-off, one after the serialization";
    EXPECT_EQ(events.callsOutsideLock.load(), 2);
    EXPECT_EQ(events.lastContext.load(), kAdviseContext);
    const Enumeration next = Enumerate();
    EXPECT_EQ(next.defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT) << "the idle tile is back";
    EXPECT_EQ(next.autoLogon, FALSE);
  }

  static void ExpectFinished(const Serialized& serialized) {
    EXPECT_EQ(serialized.result, S_OK);
    EXPECT_EQ(serialized.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
    EXPECT_EQ(serialized.package, standin::kNegotiatePackage);
    EXPECT_TRUE(IsEqualCLSID(serialized.provider, kProviderClassId));
  }

  const std::size_t header = UnlockLogonHeaderSize(kNativeLogonLayout);
};

struct ScreenCase {
  const char* name;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
  std::uint32_t messageType;
};
void PrintTo(const ScreenCase& screen, std::ostream* out) { *out << screen.name; }

class BobOnCorp : public Serialization, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(BobOnCorp, PacksDomainUserAndProtectedPasswordBackToBack) {
  const Serialized serialized =
      HandOverAndSerialize(GetParam().scenario, nullptr, Account(u"bob", WideString(u"CORP"), u"Pw1"));
  ExpectFinished(serialized);
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.messageType, GetParam().messageType);
  EXPECT_EQ(logon.domain.length, 8);
  EXPECT_EQ(logon.domain.offset, header) << "36 in the 32-bit layout";
  EXPECT_EQ(logon.domain.text, u"CORP");
  EXPECT_EQ(logon.userName.length, 6);
  EXPECT_EQ(logon.userName.offset, header + 8) << "44 in the 32-bit layout";
  EXPECT_EQ(logon.userName.text, u"bob");
  EXPECT_EQ(logon.password.offset, header + 14) << "50 in the 32-bit layout";
  EXPECT_GT(logon.password.length, 6) << "the protected text, not the password";
  EXPECT_EQ(Unprotected(logon.password.text), u"Pw1");
  for (const PackedText* text : {&logon.domain, &logon.userName, &logon.password}) {
    EXPECT_EQ(text->maximumLength, text->length);
  }
  EXPECT_EQ(serialized.bytes.size(), header + 14 + logon.password.length);
  for (std::size_t i = 4; i < (kNativeLogonLayout == LogonLayout::Bits64 ? 8u : 4u); ++i)
    EXPECT_EQ(serialized.bytes[i], 0);
  ExpectHandOffConsumed();
}

INSTANTIATE_TEST_SUITE_P(Screens, BobOnCorp,
                         ::testing::Values(ScreenCase{"Unlock", CPUS_UNLOCK_WORKSTATION, 7},
                                           ScreenCase{"Logon", CPUS_LOGON, 2}),
                         [](const ::testing::TestParamInfo<ScreenCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(Serialization, AnEmptyPasswordIsPackedAsTheEmptyText) {
  const Serialized serialized =
      HandOverAndSerialize(CPUS_UNLOCK_WORKSTATION, nullptr, Account(u"bob", WideString(u"CORP"), u""));
  ExpectFinished(serialized);
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.password.length, 0);
  EXPECT_EQ(logon.password.offset, header + 14) << "directly after the user name";
  EXPECT_EQ(serialized.bytes.size(), header + 14);
  ExpectHandOffConsumed();
}

TEST_F(Serialization, AnAccountWithoutDomainOrUsersIsOfThisComputer) {
  const Serialized serialized = HandOverAndSerialize(CPUS_LOGON, nullptr, Account(u"dave", std::nullopt, u"pw"));
  ExpectFinished(serialized);
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.domain.text, u"TESTPC");
  EXPECT_EQ(logon.userName.text, u"dave");
  ExpectHandOffConsumed();
}

// A handed-over account that matches no LogonUI user (none listed: "don't display the last user",
// a first logon on this PC), packed under the domain Windows would find it in, and counted for its
// back-off under the very account packed.
struct AccountNameCase {
  const char* name;
  WideString userName;
  std::optional<WideString> domain;
  WideString packedDomain;
};
void PrintTo(const AccountNameCase& c, std::ostream* out) { *out << c.name; }

class AccountNames : public Serialization, public ::testing::WithParamInterface<AccountNameCase> {};

TEST_P(AccountNames, PackTheDomainWindowsResolvesAndCountTheSameAccount) {
  const AccountNameCase& c = GetParam();
  standin::AddAccount(u"dave", u"CORP");
  standin::AddAccount(u"frank", u"TESTPC");
  const Serialized serialized = HandOverAndSerialize(CPUS_LOGON, nullptr, Account(c.userName, c.domain, u"pw"));
  ExpectFinished(serialized);
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.domain.text, c.packedDomain);
  EXPECT_EQ(logon.userName.text, c.userName);
  std::optional<std::u16string_view> domain;
  if (c.domain) domain = *c.domain;
  WideString packed = logon.domain.text.empty() ? logon.userName.text : logon.domain.text + u"\\" + logon.userName.text;
  for (char16_t& unit : packed) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  EXPECT_EQ(PackedAccount(c.userName, domain, {}, u"TESTPC"), packed) << "the back-off key is the packed account";
  ExpectHandOffConsumed();
}

INSTANTIATE_TEST_SUITE_P(
    Names, AccountNames,
    ::testing::Values(AccountNameCase{"DomainAsGiven", u"bob", WideString(u"CORP"), u"CORP"},
                      AccountNameCase{"DotIsThisComputer", u"bob", WideString(u"."), u"TESTPC"},
                      AccountNameCase{"UpnWithAnEmptyDomain", u"bob@corp.example", std::nullopt, u""},
                      AccountNameCase{"BareNameOfADomainUser", u"dave", std::nullopt, u"CORP"},
                      AccountNameCase{"BareNameOfALocalUser", u"frank", std::nullopt, u"TESTPC"},
                      AccountNameCase{"UnknownNameIsThisComputers", u"carol", std::nullopt, u"TESTPC"}),
    [](const ::testing::TestParamInfo<AccountNameCase>& param) { return std::string(param.param.name); });

struct QualifiedCase {
  const char* name;
  WideString qualifiedName;
  WideString domain;
  WideString userName;
};
void PrintTo(const QualifiedCase& qualified, std::ostream* out) { *out << qualified.name; }

class MatchedLocalUser : public Serialization, public ::testing::WithParamInterface<QualifiedCase> {};

TEST_P(MatchedLocalUser, SplitsTheQualifiedNameAtTheFirstBackslash) {
  FakeUserArray& users = MakeUsers({{u"alice", u"Alice", GetParam().qualifiedName, u"S-1-5-21-9"}});
  const Serialized serialized =
      HandOverAndSerialize(CPUS_UNLOCK_WORKSTATION, &users, Account(u"alice", std::nullopt, u"pw"));
  ExpectFinished(serialized);
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.domain.text, GetParam().domain);
  EXPECT_EQ(logon.userName.text, GetParam().userName);
  EXPECT_EQ(Unprotected(logon.password.text), u"pw");
  ExpectHandOffConsumed();
}

INSTANTIATE_TEST_SUITE_P(
    Names, MatchedLocalUser,
    ::testing::Values(QualifiedCase{"OneBackslash", u"TESTPC\\alice", u"TESTPC", u"alice"},
                      QualifiedCase{"TwoBackslashes", u"CORP\\first\\second", u"CORP", u"first\\second"}),
    [](const ::testing::TestParamInfo<QualifiedCase>& param) { return std::string(param.param.name); });

TEST_F(Serialization, AnOnlineAccountIsPackedByCredPack) {
  FakeUserTexts carol{u"carol", u"Carol", u"MicrosoftAccount\\carol@example.com", u"S-1-12-1-5"};
  carol.local = false;
  FakeUserArray& users = MakeUsers({carol});
  StartLogonUi(CPUS_LOGON, &users);
  Host()->HandOff().Offer(Account(u"carol", std::nullopt, u"Secret9"));
  const Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  standin::ClearJournal();
  const Serialized serialized = Serialize(enumeration.tile.Get());
  ExpectFinished(serialized);
  standin::PackedCredentials packed;
  ASSERT_TRUE(standin::ReadPackedCredentials(serialized.bytes.data(), serialized.bytes.size(), packed));
  EXPECT_EQ(packed.flags, 9u) << "CRED_PACK_PROTECTED_CREDENTIALS | CRED_PACK_ID_PROVIDER_CREDENTIALS";
  EXPECT_EQ(packed.userName, u"MicrosoftAccount\\carol@example.com");
  EXPECT_EQ(Unprotected(packed.password), u"Secret9");
  std::vector<std::string> packing;
  for (const std::string& line : standin::Journal()) {
    if (line.rfind("CredPackAuthenticationBufferW", 0) == 0) packing.push_back(line);
  }
  ASSERT_EQ(packing.size(), 2u);
  EXPECT_NE(packing[0].find("buffer=no"), std::string::npos) << "the size first";
  EXPECT_NE(packing[1].find("buffer=yes"), std::string::npos);
  ExpectHandOffConsumed();
}

// Each way a serialization can fail: LogonUI gets no buffer and no credential, and the account is
// still consumed, so its password never lingers.
struct FailureCase {
  const char* name;
  bool online;  // the matched user is an online account (CredPack path)
  WideString userName;
  std::optional<WideString> domain;
  std::optional<standin::Call> call;  // the stand-in call made to fail, if any
  standin::Fault fault;
  unsigned skip;
  HRESULT expected;
};
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class FailedSerialization : public Serialization, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedSerialization, StillConsumesTheHandOff) {
  const FailureCase& failure = GetParam();
  FakeUserTexts user{u"erin", u"Erin", u"CORP\\erin", u"S-1-5-21-3"};
  user.local = !failure.online;
  FakeUserArray& users = MakeUsers({user, {u"nobackslash", u"X", u"nobackslash", u"S-1-5-21-4"}});
  StartLogonUi(CPUS_UNLOCK_WORKSTATION, &users);
  Host()->HandOff().Offer(Account(failure.userName, failure.domain, u"pw"));
  const Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  if (failure.call) standin::InjectFault(*failure.call, failure.fault, failure.skip);
  const Serialized serialized = Serialize(enumeration.tile.Get());
  EXPECT_EQ(serialized.result, failure.expected);
  EXPECT_EQ(serialized.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
  EXPECT_FALSE(serialized.bufferReturned) << "LogonUI would never free it";
  ExpectHandOffConsumed();
  EXPECT_EQ(Host()->HandOff().Admit(failure.userName).admission, UnlockAdmission::Admitted)
      << "no logon was tried: the next unlock neither waits for a report nor backs off";
}

constexpr std::uint32_t kNoSuchPackage = 0xC00000FEu;
constexpr std::uint32_t kAccessDeniedStatus = 0xC0000022u;

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedSerialization,
    ::testing::Values(
        FailureCase{"PackageLookupFails",
                    false,
                    u"bob",
                    WideString(u"CORP"),
                    standin::Call::LsaLookupAuthenticationPackage,
                    {kNoSuchPackage},
                    0,
                    HRESULT_FROM_NT(static_cast<NTSTATUS>(kNoSuchPackage))},
        FailureCase{"LsaConnectionFails",
                    false,
                    u"bob",
                    WideString(u"CORP"),
                    standin::Call::LsaConnectUntrusted,
                    {kAccessDeniedStatus},
                    0,
                    HRESULT_FROM_NT(static_cast<NTSTATUS>(kAccessDeniedStatus))},
        FailureCase{"PackageLookupFailsAfterCredPack",
                    true,
                    u"erin",
                    std::nullopt,
                    standin::Call::LsaLookupAuthenticationPackage,
                    {kNoSuchPackage},
                    0,
                    HRESULT_FROM_NT(static_cast<NTSTATUS>(kNoSuchPackage))},
        FailureCase{"ProtectionFails",
                    false,
                    u"bob",
                    WideString(u"CORP"),
                    standin::Call::CredProtectW,
                    {ERROR_ACCESS_DENIED},
                    0,
                    HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        FailureCase{"ProtectionSizeQuerySucceeds",
                    false,
                    u"bob",
                    WideString(u"CORP"),
                    standin::Call::CredProtectW,
                    {0, 0, true},
                    0,
                    E_UNEXPECTED},
        FailureCase{"CredPackSizeQuerySucceeds",
                    true,
                    u"erin",
                    std::nullopt,
                    standin::Call::CredPackAuthenticationBufferW,
                    {0, 0, true},
                    0,
                    E_UNEXPECTED},
        FailureCase{"CredPackSecondCallFails",
                    true,
                    u"erin",
                    std::nullopt,
                    standin::Call::CredPackAuthenticationBufferW,
                    {ERROR_NOT_ENOUGH_MEMORY},
                    1,
                    HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
        FailureCase{"CredPackBufferCannotBeAllocated",
                    true,
                    u"erin",
                    std::nullopt,
                    standin::Call::CoTaskMemAlloc,
                    {},
                    0,
                    E_OUTOFMEMORY},
        FailureCase{
            "QualifiedNameWithoutBackslash", false, u"nobackslash", std::nullopt, std::nullopt, {}, 0, E_UNEXPECTED},
        FailureCase{"UserNameTooLongToCount",
                    false,
                    WideString(32768, u'u'),
                    WideString(u"CORP"),
                    std::nullopt,
                    {},
                    0,
                    HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW)}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(Serialization, AnAccountIsTriedOnlyOnce) {
  StartLogonUi(CPUS_UNLOCK_WORKSTATION, nullptr);
  Host()->HandOff().Offer(Account(u"bob", WideString(u"CORP"), u"Pw1"));
  const Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  ExpectFinished(Serialize(enumeration.tile.Get()));
  const Serialized again = Serialize(enumeration.tile.Get());
  EXPECT_EQ(again.result, E_UNEXPECTED) << "the password is gone; nothing is packed";
  EXPECT_EQ(again.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
  EXPECT_FALSE(again.bufferReturned);
}

TEST_F(Serialization, ATileNeverPacksThePasswordOfALaterAccount) {
  StartLogonUi(CPUS_UNLOCK_WORKSTATION, nullptr);
  Host()->HandOff().Offer(Account(u"bob", WideString(u"CORP"), u"bobs password"));
  const Enumeration forBob = Enumerate();
  ASSERT_TRUE(forBob.tile);
  Host()->HandOff().Offer(Account(u"carol", WideString(u"CORP"), u"carols password"));

  const Serialized stale = Serialize(forBob.tile.Get());
  EXPECT_EQ(stale.result, E_UNEXPECTED);
  EXPECT_FALSE(stale.bufferReturned);
  EXPECT_TRUE(HandOff().credentialsReady) << "carol's hand-off is still pending";
  EXPECT_TRUE(HandOff().passwordPending);

  const Enumeration forCarol = Enumerate();
  ASSERT_TRUE(forCarol.tile);
  const Serialized serialized = Serialize(forCarol.tile.Get());
  ExpectFinished(serialized);
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.userName.text, u"carol");
  EXPECT_EQ(Unprotected(logon.password.text), u"carols password");
  EXPECT_FALSE(HandOff().passwordPending);
}

TEST_F(Serialization, TheIdleTileNeverConsumesAHandOffThatCameAfterIt) {
  StartLogonUi(CPUS_LOGON, nullptr);
  const Enumeration idle = Enumerate();
  ASSERT_TRUE(idle.tile);
  Host()->HandOff().Offer(Account(u"bob", WideString(u"CORP"), u"Pw1"));
  EXPECT_EQ(Serialize(idle.tile.Get()).result, E_UNEXPECTED);
  EXPECT_TRUE(HandOff().credentialsReady);
  const Enumeration forBob = Enumerate();
  ASSERT_TRUE(forBob.tile);
  ExpectFinished(Serialize(forBob.tile.Get()));
}

TEST_F(Serialization, TheIdleTileHasNothingToPack) {
  StartLogonUi(CPUS_LOGON, nullptr);
  const Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  standin::ClearJournal();
  const Serialized serialized = Serialize(enumeration.tile.Get());
  EXPECT_EQ(serialized.result, E_UNEXPECTED);
  EXPECT_FALSE(serialized.bufferReturned);
  EXPECT_TRUE(standin::Journal().empty()) << "no protection, packing or LSA call";
}

// The logon LogonUI reports for a packed hand-off: until then no other unlock is handed over; a
// failure makes the account wait, a success does not.
struct ReportCase {
  const char* name;
  std::uint32_t status;
  UnlockAdmission nextUnlock;
};
void PrintTo(const ReportCase& report, std::ostream* out) { *out << report.name; }

class ReportedLogon : public Serialization, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportedLogon, DecidesWhenTheAccountMayBeUnlockedAgain) {
  StartLogonUi(CPUS_UNLOCK_WORKSTATION, nullptr);
  AccountHandOff& handOff = Host()->HandOff();
  ASSERT_EQ(handOff.Admit(u"bob", WideString(u"CORP")).admission, UnlockAdmission::Admitted);
  handOff.Offer(Account(u"bob", WideString(u"CORP"), u"Pw1"));
  const Enumeration enumeration = Enumerate();
  ASSERT_TRUE(enumeration.tile);
  ExpectFinished(Serialize(enumeration.tile.Get()));
  EXPECT_EQ(handOff.Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "bob's logon is not reported";

  LPWSTR statusText = nullptr;
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
  ASSERT_EQ(enumeration.tile->ReportResult(static_cast<NTSTATUS>(GetParam().status), 0, &statusText, &icon), S_OK);
  EXPECT_EQ(handOff.Admit(u"Bob", WideString(u"corp")).admission, GetParam().nextUnlock);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ReportedLogon,
                         ::testing::Values(ReportCase{"Success", 0u, UnlockAdmission::Admitted},
                                           ReportCase{"WrongPassword", 0xC000006Du, UnlockAdmission::BackingOff},
                                           ReportCase{"AccountLockedOut", 0xC0000234u, UnlockAdmission::BackingOff}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tavrin::testing
