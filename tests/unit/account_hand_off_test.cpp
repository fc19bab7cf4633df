// The hand-off between a server thread and LogonUI's thread: which tile may take which password,
// and when LogonUI is told.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrin::testing
