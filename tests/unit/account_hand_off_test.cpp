// The hand-off between a server thread and LogonUI's thread: which tile may take which password,
// and when LogonUI is told.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "handoff/account_hand_off.h"
#include "handoff/packed_account.h"
#include "support/hand_off_lock.h"
#include "support/standin_test.h"

namespace tavrin::testing {
namespace {

HandedOverAccount Account(const WideString& userName, const WideString& password) {
  HandedOverAccount account;
  account.userName = userName;
  account.domain = WideString(u"CORP");
  account.password = SecretWideText(password.data(), password.size());
  return account;
}

WideString Text(const SecretWideText& password) { return WideString(password.data(), password.size()); }

// Counts notifications, and whether the hand-off's lock was free during each.
class CountingReceiver final : public CredentialsReceiver {
 public:
  void NotifyCredentialsChanged() override {
    ++calls;
    if (handOff != nullptr && HandOffLockIsFree(*handOff)) ++callsOutsideLock;
  }
  const AccountHandOff* handOff = nullptr;
  int calls = 0;
  int callsOutsideLock = 0;
};

TEST(AccountHandOff, OnlyTheTileOfTheLatestHandOffTakesItsPasswordAndOnlyOnce) {
  CountingReceiver receiver;
  AccountHandOff handOff(&receiver);
  receiver.handOff = &handOff;
  EXPECT_FALSE(handOff.Snapshot().credentialsReady);

  handOff.Offer(Account(u"bob", u"bobs password"));
  const HandOffSnapshot bob = handOff.Snapshot();
  EXPECT_TRUE(bob.credentialsReady);
  EXPECT_TRUE(bob.passwordPending);
  EXPECT_EQ(bob.userName, WideString(u"bob"));

  handOff.Offer(Account(u"carol", u"carols password"));
  const HandOffSnapshot carol = handOff.Snapshot();
  EXPECT_NE(carol.number, bob.number);
  EXPECT_EQ(handOff.Take(bob.number), std::nullopt) << "bob's tile never gets carol's password";
  EXPECT_TRUE(handOff.Snapshot().credentialsReady) << "and does not consume carol's hand-off";

  const std::optional<SecretWideText> taken = handOff.Take(carol.number);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(Text(*taken), u"carols password");
  EXPECT_FALSE(handOff.Snapshot().credentialsReady);
  EXPECT_FALSE(handOff.Snapshot().passwordPending);
  EXPECT_EQ(handOff.Take(carol.number), std::nullopt) << "an account is tried once";

  handOff.NotifyChanged();
  EXPECT_EQ(receiver.calls, 3);
  EXPECT_EQ(receiver.callsOutsideLock, 3) << "LogonUI is never told under the hand-off's lock";
}

TEST(AccountHandOff, WipeForgetsThePendingAccount) {
  AccountHandOff handOff(nullptr);
  handOff.Offer(Account(u"bob", u"pw"));
  const std::uint64_t number = handOff.Snapshot().number;
  handOff.Wipe();
  EXPECT_FALSE(handOff.Snapshot().credentialsReady);
  EXPECT_EQ(handOff.Snapshot().userName, std::nullopt);
  EXPECT_EQ(handOff.Take(number), std::nullopt);
}

// A hand-off whose clock the test moves by hand.
class HandOffClockTest : public ::testing::Test {
 protected:
  void Advance(std::chrono::milliseconds step) { now += step; }

  // An unlock of the CORP account, as Account hands it over, by a Bluetooth session.
  UnlockVerdict Admit(const WideString& userName) { return handOff.Admit(userName, WideString(u"CORP")); }

  // One unlock of userName through to its reported logon; false when it was not admitted.
  bool LogOn(const WideString& userName, bool succeeded) {
    if (Admit(userName).admission != UnlockAdmission::Admitted) return false;
    handOff.Offer(Account(userName, u"guess"));
    const std::uint64_t number = handOff.Snapshot().number;
    if (!handOff.Take(number)) return false;
    handOff.ReportLogon(number, succeeded);
    return true;
  }

  std::chrono::steady_clock::time_point now{};
  AccountHandOff handOff{nullptr, [this] { return now; }};
};

TEST_F(HandOffClockTest, EachFailedLogonDoublesTheWaitUpToFifteenMinutesAndASuccessEndsIt) {
  using std::chrono::seconds;
  for (const seconds wait : {seconds(5), seconds(10), seconds(20), seconds(40), seconds(80), seconds(160), seconds(320),
                             seconds(640), seconds(900), seconds(900)}) {
    ASSERT_TRUE(LogOn(u"bob", false)) << "admitted once the wait before is over";
    const UnlockVerdict verdict = Admit(u"bob");
    EXPECT_EQ(verdict.admission, UnlockAdmission::BackingOff);
    EXPECT_EQ(verdict.waitLeft, wait);
    EXPECT_EQ(Admit(u"carol").admission, UnlockAdmission::Admitted) << "only bob waits";
    handOff.Release(handOff.Snapshot().number);  // carol's unlock goes no further
    Advance(wait - std::chrono::milliseconds(1));
    EXPECT_EQ(Admit(u"BOB").admission, UnlockAdmission::BackingOff) << "names are compared without case";
    Advance(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(LogOn(u"bob", true));
  ASSERT_TRUE(LogOn(u"bob", false));
  EXPECT_EQ(Admit(u"bob").waitLeft, std::chrono::seconds(5)) << "a success starts bob's count again";
}

TEST_F(HandOffClockTest, OneHandOffAtATimeUntilItsLogonIsReportedOrItsHoldEnds) {
  ASSERT_EQ(Admit(u"bob").admission, UnlockAdmission::Admitted);
  EXPECT_EQ(Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "admitted, not yet offered";
  handOff.Offer(Account(u"bob", u"pw"));
  const std::uint64_t bob = handOff.Snapshot().number;
  EXPECT_EQ(Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "offered, not yet taken";
  ASSERT_TRUE(handOff.Take(bob));
  EXPECT_EQ(Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "taken, not yet reported";
  handOff.ReportLogon(bob - 1, true);
  EXPECT_EQ(Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "an older tile reports nothing";
  handOff.ReportLogon(bob, true);
  ASSERT_EQ(Admit(u"carol").admission, UnlockAdmission::Admitted);

  // LogonUI may never take or report: the place frees itself, the pending account replaced.
  handOff.Offer(Account(u"carol", u"pw"));
  Advance(kHandOffHold - std::chrono::milliseconds(1));
  EXPECT_EQ(Admit(u"dave").admission, UnlockAdmission::AnotherInProgress);
  Advance(std::chrono::milliseconds(1));
  ASSERT_EQ(Admit(u"dave").admission, UnlockAdmission::Admitted);
  handOff.Offer(Account(u"dave", u"pw"));
  EXPECT_EQ(handOff.Snapshot().userName, WideString(u"dave"));
  ASSERT_TRUE(handOff.Take(handOff.Snapshot().number));
  handOff.Release(handOff.Snapshot().number);
  EXPECT_EQ(Admit(u"erin").admission, UnlockAdmission::Admitted) << "a tile that tried no logon frees it";
}

// The account's one spelling is the one the tile packs: the domain resolved as the provider resolves
// it (a LogonUI user's qualified name, else the account's lookup, else the computer's), then folded.
class PackedAccountOf : public StandinTest {};

TEST_F(PackedAccountOf, IsTheAccountTheTilePacksWhateverTheSpelling) {
  standin::AddAccount(u"dave", u"CORP");     // a domain user with no tile on this PC yet
  standin::AddAccount(u"frank", u"TESTPC");  // a local user LogonUI does not list
  const std::vector<LogonUiUser> users{{u"bob", u"Bob Smith", u"TESTPC\\bob"},
                                       {u"erin", u"Erin", u"MicrosoftAccount\\erin@example.com"}};
  struct Case {
    const char* what;
    std::u16string userName;
    std::optional<std::u16string> domain;
    std::u16string computerName;
    std::u16string packed;
  };
  const Case cases[] = {
      {"a LogonUI user", u"bob", std::nullopt, u"TESTPC", u"testpc\\bob"},
      {"matched by display name", u"Bob Smith", std::nullopt, u"TESTPC", u"testpc\\bob"},
      {"no user of that case: the computer's account", u"BOB", std::nullopt, u"TESTPC", u"testpc\\bob"},
      {"the computer named", u"Bob", u"testpc", u"TESTPC", u"testpc\\bob"},
      {"read to its first U+0000", std::u16string(u"bob\0 7", 6), std::nullopt, u"TESTPC", u"testpc\\bob"},
      {"a domain's U+0000 too", u"bob", std::u16string(u"TESTPC\0x", 8), u"TESTPC", u"testpc\\bob"},
      {"another domain is another account", u"bob", u"EVIL", u"TESTPC", u"evil\\bob"},
      {"an online user", u"Erin", std::nullopt, u"TESTPC", u"microsoftaccount\\erin@example.com"},
      {"no computer name", u"carol", std::nullopt, u"", u"carol"},
      {"a bare name Windows finds in its domain", u"Dave", std::nullopt, u"TESTPC", u"corp\\dave"},
      {"a bare name Windows finds on this computer", u"frank", std::nullopt, u"TESTPC", u"testpc\\frank"},
      {"a name Windows does not find is the computer's", u"carol", std::nullopt, u"TESTPC", u"testpc\\carol"},
      {"a domain as given, no lookup", u"dave", u"OTHER", u"TESTPC", u"other\\dave"},
      {"dot is this computer", u"dave", u".", u"TESTPC", u"testpc\\dave"},
      {"a UPN is its own domain", u"Dave@Corp.example", std::nullopt, u"TESTPC", u"dave@corp.example"},
  };
  for (const Case& c : cases) {
    std::optional<std::u16string_view> domain;
    if (c.domain) domain = *c.domain;
    EXPECT_EQ(PackedAccount(c.userName, domain, users, c.computerName), c.packed) << c.what;
  }
}

// The computer's name, the domain of a name no user matches, is read until a read works and then
// kept.
class HandOffComputerName : public StandinTest {
 protected:
  // One unlock of the computer's bob through to a failed logon; false when it was not admitted.
  bool FailBob() {
    if (handOff.Admit(u"bob", std::nullopt).admission != UnlockAdmission::Admitted) return false;
    HandedOverAccount account = Account(u"bob", u"guess");
    account.domain.reset();
    handOff.Offer(std::move(account));
    const std::uint64_t number = handOff.Snapshot().number;
    if (!handOff.Take(number)) return false;
    handOff.ReportLogon(number, false);
    return true;
  }
  const std::chrono::steady_clock::time_point now{};
  AccountHandOff handOff{nullptr, [this] { return now; }};
};

TEST_F(HandOffComputerName, IsKeptOnceReadAndReadAgainAfterAFailure) {
  // The admission's read fails, the offer's reads the name: the failed logon is the computer's bob's.
  standin::InjectFault(standin::Call::GetComputerNameW, {ERROR_NOT_ENOUGH_MEMORY});
  ASSERT_TRUE(FailBob());
  standin::InjectFault(standin::Call::GetComputerNameW, {ERROR_NOT_ENOUGH_MEMORY}, 0, kEveryCall);
  EXPECT_EQ(handOff.Admit(u"bob", std::nullopt).admission, UnlockAdmission::BackingOff)
      << "the kept name still packs the computer's bob";
}

// What phones proved, in memory.
class RememberedProofs final : public LogonProofs {
 public:
  bool HasLoggedOn(const std::string& phone, const WideString& account) override {
    return proven.count({phone, account}) != 0;
  }
  void NoteLoggedOn(const std::string& phone, const WideString& account) override { proven.insert({phone, account}); }
  std::set<std::pair<std::string, WideString>> proven;
};

// Who waits after whose failed logon: the owner's phone has logged CORP\bob on before; then one
// logon fails, and each phone asks for CORP\bob.
TEST_F(HandOffClockTest, AStrangersFailuresNeverHoldBackAPhoneThatLoggedTheAccountOn) {
  constexpr char kOwner[] = "owner";
  constexpr char kStranger[] = "stranger";
  constexpr char kNewcomer[] = "newcomer";  // a phone that never logged the account on
  constexpr char kBluetooth[] = "";
  using enum UnlockAdmission;
  struct Case {
    const char* what;
    std::string failing;
    std::u16string userName;
    std::u16string domain;
    UnlockAdmission owner, newcomer, bluetooth, failer;
  };
  const Case cases[] = {
      {"a stranger's phone", kStranger, u"BOB", u"corp", Admitted, BackingOff, BackingOff, BackingOff},
      {"a Bluetooth session", kBluetooth, u"bob", u"CORP", Admitted, BackingOff, BackingOff, BackingOff},
      {"the owner's own phone", kOwner, u"bob", u"CORP", BackingOff, Admitted, Admitted, BackingOff},
      {"a stranger, on another domain's bob", kStranger, u"bob", u"EVIL", Admitted, Admitted, Admitted, Admitted},
  };
  for (const Case& c : cases) {
    RememberedProofs proofs;
    AccountHandOff fresh{nullptr, [this] { return now; }};
    fresh.UseLogonProofs(&proofs);
    const auto logOn = [&](const std::string& phone, const std::u16string& userName, const std::u16string& domain,
                           bool succeeded) {
      const UnlockVerdict verdict = fresh.Admit(userName, WideString(domain), phone);
      ASSERT_EQ(verdict.admission, Admitted) << c.what;
      HandedOverAccount account = Account(userName, u"guess");
      account.domain = WideString(domain);
      account.phone = phone;
      account.phoneProven = verdict.phoneProven;
      fresh.Offer(std::move(account));
      const std::uint64_t number = fresh.Snapshot().number;
      ASSERT_TRUE(fresh.Take(number)) << c.what;
      fresh.ReportLogon(number, succeeded);
    };
    logOn(kOwner, u"bob", u"CORP", true);
    ASSERT_EQ(proofs.proven, (std::set<std::pair<std::string, WideString>>{{kOwner, u"corp\\bob"}})) << c.what;
    logOn(c.failing, c.userName, c.domain, false);

    const auto asks = [&](const std::string& phone) {
      const UnlockVerdict verdict = fresh.Admit(u"bob", WideString(u"CORP"), phone);
      if (verdict.admission == Admitted) fresh.Release(fresh.Snapshot().number);  // it goes no further
      if (verdict.admission == BackingOff) {
        EXPECT_EQ(verdict.waitLeft, kFirstLogonBackOff) << c.what;
      }
      return verdict.admission;
    };
    EXPECT_EQ(asks(kOwner), c.owner) << c.what << ": the owner's phone";
    EXPECT_EQ(asks(kNewcomer), c.newcomer) << c.what << ": a phone that never logged bob on";
    EXPECT_EQ(asks(kBluetooth), c.bluetooth) << c.what << ": a Bluetooth session";
    EXPECT_EQ(asks(c.failing), c.failer) << c.what << ": the phone that failed";
  }
}

}  // namespace
}  // namespace tavrin::testing
