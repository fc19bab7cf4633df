// The host's fault options as the command line gives them: the logon failure a name or hex text
// stands for, and the module limits --limit may make smaller.
#include <gtest/gtest.h>

#include <string>

#include "limit_options.h"
#include "logon_failures.h"

namespace tavrin::logonui {
namespace {

TEST(LogonFailureOption, NamesAndHexTextGiveTheirStatuses) {
  struct Case {
    const char* text;
    std::uint32_t status;
    std::uint32_t substatus;
  };
  const Case cases[] = {
      {"wrong-password", 0xC000006D, 0xC000006A},    {"account-locked", 0xC0000234, 0},
      {"account-disabled", 0xC000006E, 0xC0000072},  {"password-expired", 0xC000006E, 0xC0000071},
      {"C000006D/C000006A", 0xC000006D, 0xC000006A}, {"0xc000015b", 0xC000015B, 0},
      {"C000006E/0x0000006F", 0xC000006E, 0x6F},
  };
  for (const Case& c : cases) {
    LogonVerdict verdict;
    std::string error;
    ASSERT_TRUE(ParseLogonFailure(c.text, verdict, error)) << c.text << ": " << error;
    EXPECT_EQ(static_cast<std::uint32_t>(verdict.status), c.status) << c.text;
    EXPECT_EQ(static_cast<std::uint32_t>(verdict.substatus), c.substatus) << c.text;
    EXPECT_FALSE(verdict.checked) << c.text;
  }
}

TEST(LogonFailureOption, RefusesSuccessesAndWhatIsNoStatus) {
  // A success or warning is no failed logon; a status is at most 32 bits.
  for (const char* text : {"", "0", "00000000", "40000000", "C000006D/", "/C000006A", "C000006DX", "1C000006D", "0x",
                           "locked", "C000006D/C000006A/0"}) {
    LogonVerdict verdict;
    std::string error;
    EXPECT_FALSE(ParseLogonFailure(text, verdict, error)) << text;
    EXPECT_NE(error.find("--logon-fails"), std::string::npos) << text;
  }
}

TEST(LogonFailureOption, WordsNameTheCommonFailures) {
  EXPECT_EQ(LogonFailureWords({kStatusLogonFailure, kStatusWrongPassword, true}), "the Windows password is wrong");
  EXPECT_EQ(LogonFailureWords({kStatusAccountRestriction, kStatusAccountDisabled, false}), "the account is disabled");
  EXPECT_EQ(LogonFailureWords({static_cast<NTSTATUS>(0xC000015BU), 0, false}), "Windows refused the logon");
}

TEST(LimitOption, EachLimitTakesOneUpToItsBuiltInValue) {
  struct Case {
    const char* text;
    bool accepted;
    TestLimit limit;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"pairing-slots=1", true, TestLimit::PairingSlots, 1},
      {"pairing-slots=256", true, TestLimit::PairingSlots, 256},
      {"pairing-slots=257", false, {}, 0},
      {"pairings-per-minute=10", true, TestLimit::PairingsPerMinute, 10},
      {"pairings-per-source=2", true, TestLimit::PairingsPerSource, 2},
      {"accounts-per-key=100", true, TestLimit::AccountsPerKey, 100},
      {"accounts-per-key=101", false, {}, 0},
      {"records=3", true, TestLimit::Records, 3},
      {"record-keys-per-phone=4", true, TestLimit::RecordKeysPerPhone, 4},
      {"record-keys-per-phone=5", false, {}, 0},
      {"registers=1", true, TestLimit::RegistersBurst, 1},
      {"unlocks=10", true, TestLimit::UnlocksBurst, 10},
      {"unlocks=11", false, {}, 0},
      {"registers=0", false, {}, 0},
      {"registers=-1", false, {}, 0},
      {"registers=1x", false, {}, 0},
      {"registers=", false, {}, 0},
      {"registers", false, {}, 0},
      {"Registers=1", false, {}, 0},
      {"pins=1", false, {}, 0},
      {"registers=99999999999", false, {}, 0},
  };
  for (const Case& c : cases) {
    LimitOption option;
    std::string error;
    ASSERT_EQ(ParseLimitOption(c.text, option, error), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(option.limit, c.limit) << c.text;
      EXPECT_EQ(option.value, c.value) << c.text;
      EXPECT_EQ(std::string(c.text).rfind(std::string(LimitOptionName(option.limit)) + "=", 0), 0u) << c.text;
    } else {
      // The refusal lists every limit and its range, so the user need not look them up.
      EXPECT_NE(error.find("record-keys-per-phone (1 to 4)"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace tavrin::logonui
