// A server thread hands over account after account while LogonUI's thread enumerates and
// serializes: every access to the hand-off is under its lock (ThreadSanitizer runs this too), and
// every logon LogonUI gets pairs a user name with that same account's password. (Whether
// CredentialsChanged runs outside the lock is checked single-threaded elsewhere: here the other
// thread may hold the lock for its own good reasons.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "servers/server_run.h"
#include "support/provider_fixture.h"

namespace tavrin::testing {
namespace {

std::atomic<int> handOffs{0};
// The hand-off of the provider's host, once the test has made it.
std::atomic<AccountHandOff*> hostHandOff{nullptr};

// Stands in for the TCP server receiving unlock after unlock: "userN" with password "pwN", on CORP
// for even N and without a domain for odd N (matched against the user array, or of this computer).
std::uint32_t UnlockingServer(void* parameter) {
  auto* run = static_cast<ServerRun*>(parameter);
  for (int n = 0; run->Running(); ++n) {
    AccountHandOff* handOff = hostHandOff.load();
    if (handOff == nullptr) {
      std::this_thread::yield();
      continue;
    }
    const WideString number = WidenAscii(std::to_string(n % 10));
    std::optional<WideString> domain;
    if (n % 2 == 0) domain = u"CORP";
    handOff->Offer(Account(u"user" + number, domain, u"pw" + number));
    handOffs.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}

class HandOffRace : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    handOffs = 0;
    hostHandOff = nullptr;
    settings_.procedures = ServerProcedures{UnlockingServer, nullptr, nullptr};
  }
};

TEST_F(HandOffRace, EnumeratingAndSerializingWhileAccountsArrive) {
  FakeUserArray& users = MakeUsers({{u"user1", u"User One", u"TESTPC\\user1", u"S-1-5-21-1"},
                                    {u"user3", u"User Three", u"TESTPC\\user3", u"S-1-5-21-3"}});
  StartLogonUi(CPUS_UNLOCK_WORKSTATION, &users);
  ASSERT_NE(Host(), nullptr);
  hostHandOff = &Host()->HandOff();
  // Rounds go on until enough logons were packed; on a loaded machine the server thread may not
  // have run at all during the first few hundred rounds. The deadline only keeps a broken build
  // from spinning for ever.
  constexpr int kLogonsWanted = 50;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int packed = 0;
  for (int round = 0;
       (round < 300 || packed < kLogonsWanted) && !HasFailure() && std::chrono::steady_clock::now() < deadline;
       ++round) {
    // LogonUI enumerates when told to, not in a tight loop: a short pause lets the server thread
    // take the lock between rounds.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const Enumeration enumeration = Enumerate();
    ASSERT_EQ(enumeration.count, 1u);
    if (!enumeration.tile) continue;
    const Serialized serialized = Serialize(enumeration.tile.Get());
    if (serialized.response != CPGSR_RETURN_CREDENTIAL_FINISHED) {
      EXPECT_FALSE(serialized.bufferReturned);
      continue;
    }
    ++packed;
    PackedLogon logon;
    ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
    ASSERT_GE(logon.userName.text.size(), 5u);
    const WideString number = logon.userName.text.substr(4);
    EXPECT_EQ(logon.userName.text, u"user" + number);
    EXPECT_EQ(Unprotected(logon.password.text), u"pw" + number) << "the password of the very account packed";
    EXPECT_TRUE(logon.domain.text == u"CORP" || logon.domain.text == u"TESTPC") << ToUtf8(logon.domain.text);
  }
  EXPECT_EQ(provider->UnAdvise(), S_OK);  // stops the unlocking thread
  hostHandOff = nullptr;
  EXPECT_GT(handOffs.load(), 0);
  EXPECT_GE(packed, kLogonsWanted) << "rounds found accounts pending";
  EXPECT_GE(events.calls.load(), packed);
  EXPECT_TRUE(users.UsersReleased());
}

// Workers serving unlocks at once: of the unlocks that arrive together exactly one is admitted,
// and once its logon is reported (a failure for every other round) the next round admits one again.
TEST(HandOffAdmission, OfUnlocksArrivingTogetherOneIsAdmitted) {
  constexpr int kWorkers = 8;
  constexpr int kRounds = 50;
  AccountHandOff handOff(nullptr);
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> admitted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
      workers.emplace_back([&, worker] {
        while (!go.load()) std::this_thread::yield();
        const WideString userName = u"user" + WidenAscii(std::to_string(round * kWorkers + worker));
        if (handOff.Admit(userName).admission != UnlockAdmission::Admitted) return;
        admitted.fetch_add(1);
        handOff.Offer(Account(userName, std::nullopt, u"pw"));
      });
    }
    go = true;
    for (std::thread& worker : workers) worker.join();
    ASSERT_EQ(admitted.load(), 1) << "round " << round;
    const std::uint64_t number = handOff.Snapshot().number;
    ASSERT_TRUE(handOff.Take(number).has_value());
    handOff.ReportLogon(number, round % 2 == 0);
  }
}

}  // namespace
}  // namespace tavrin::testing
