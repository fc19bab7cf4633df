// The hand-off between a server thread and LogonUI's thread: which tile may take which password,
// and when LogonUI is told.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "handoff/account_hand_off.h"
#include "support/hand_off_lock.h"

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

  // One unlock of userName through to its reported logon; false when it was not admitted.
  bool LogOn(const WideString& userName, bool succeeded) {
    if (handOff.Admit(userName).admission != UnlockAdmission::Admitted) return false;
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
    const UnlockVerdict verdict = handOff.Admit(u"bob");
    EXPECT_EQ(verdict.admission, UnlockAdmission::BackingOff);
    EXPECT_EQ(verdict.waitLeft, wait);
    EXPECT_EQ(handOff.Admit(u"carol").admission, UnlockAdmission::Admitted) << "only bob waits";
    handOff.Release(handOff.Snapshot().number);  // carol's unlock goes no further
    Advance(wait - std::chrono::milliseconds(1));
    EXPECT_EQ(handOff.Admit(u"BOB").admission, UnlockAdmission::BackingOff) << "names are compared without case";
    Advance(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(LogOn(u"bob", true));
  ASSERT_TRUE(LogOn(u"bob", false));
  EXPECT_EQ(handOff.Admit(u"bob").waitLeft, std::chrono::seconds(5)) << "a success starts bob's count again";
}

TEST_F(HandOffClockTest, OneHandOffAtATimeUntilItsLogonIsReportedOrItsHoldEnds) {
  ASSERT_EQ(handOff.Admit(u"bob").admission, UnlockAdmission::Admitted);
  EXPECT_EQ(handOff.Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "admitted, not yet offered";
  handOff.Offer(Account(u"bob", u"pw"));
  const std::uint64_t bob = handOff.Snapshot().number;
  EXPECT_EQ(handOff.Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "offered, not yet taken";
  ASSERT_TRUE(handOff.Take(bob));
  EXPECT_EQ(handOff.Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "taken, not yet reported";
  handOff.ReportLogon(bob - 1, true);
  EXPECT_EQ(handOff.Admit(u"carol").admission, UnlockAdmission::AnotherInProgress) << "an older tile reports nothing";
  handOff.ReportLogon(bob, true);
  ASSERT_EQ(handOff.Admit(u"carol").admission, UnlockAdmission::Admitted);

  // LogonUI may never take or report: the place frees itself, the pending account replaced.
  handOff.Offer(Account(u"carol", u"pw"));
  Advance(kHandOffHold - std::chrono::milliseconds(1));
  EXPECT_EQ(handOff.Admit(u"dave").admission, UnlockAdmission::AnotherInProgress);
  Advance(std::chrono::milliseconds(1));
  ASSERT_EQ(handOff.Admit(u"dave").admission, UnlockAdmission::Admitted);
  handOff.Offer(Account(u"dave", u"pw"));
  EXPECT_EQ(handOff.Snapshot().userName, WideString(u"dave"));
  ASSERT_TRUE(handOff.Take(handOff.Snapshot().number));
  handOff.Release(handOff.Snapshot().number);
  EXPECT_EQ(handOff.Admit(u"erin").admission, UnlockAdmission::Admitted) << "a tile that tried no logon frees it";
}

}  // namespace
}  // namespace tavrin::testing
