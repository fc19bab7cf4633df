// The packed KERB_INTERACTIVE_UNLOCK_LOGON, byte for byte in both pointer-size layouts, and the
// small routines that make its parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/qualified_name.h"
#include "logon/unicode_string.h"
#include "logon/unlock_logon.h"
#include "support/standin_test.h"

namespace tavrin {
namespace {

using testing::CoTaskText;
using testing::StandinTest;
using testing::TextOf;
using Bytes = std::vector<std::uint8_t>;

// bob on CORP with the (already protected) password "Pw1": the golden packings.
Bytes Golden32(std::uint8_t messageType) {
  return {
      messageType, 0, 0,   0,                  // MessageType
      8,           0, 8,   0, 36,  0, 0,   0,  // LogonDomainName: 8 bytes at 36
      6,           0, 6,   0, 44,  0, 0,   0,  // UserName: 6 bytes at 44
      6,           0, 6,   0, 50,  0, 0,   0,  // Password: 6 bytes at 50
      0,           0, 0,   0, 0,   0, 0,   0,  // LogonId
      'C',         0, 'O', 0, 'R', 0, 'P', 0, 'b', 0, 'o', 0, 'b', 0, 'P', 0, 'w', 0, '1', 0,
  };
}

Bytes Golden64(std::uint8_t messageType) {
  return {
      messageType, 0, 0,   0, 0,   0, 0,   0,                                  // MessageType, padding
      8,           0, 8,   0, 0,   0, 0,   0, 64,  0, 0,   0, 0,   0, 0,   0,  // LogonDomainName: 8 bytes at 64
      6,           0, 6,   0, 0,   0, 0,   0, 72,  0, 0,   0, 0,   0, 0,   0,  // UserName: 6 bytes at 72
      6,           0, 6,   0, 0,   0, 0,   0, 78,  0, 0,   0, 0,   0, 0,   0,  // Password: 6 bytes at 78
      0,           0, 0,   0, 0,   0, 0,   0,                                  // LogonId
      'C',         0, 'O', 0, 'R', 0, 'P', 0, 'b', 0, 'o', 0, 'b', 0, 'P', 0, 'w', 0, '1', 0,
  };
}

// Builds and packs a logon the way a serialization does; empty on any failure.
Bytes Pack(PCWSTR domain, PCWSTR user, PCWSTR password, CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario,
           LogonLayout layout) {
  KERB_INTERACTIVE_UNLOCK_LOGON logon{};
  if (FAILED(BuildUnlockLogon(domain, user, password, scenario, &logon))) return {};
  BYTE* buffer = nullptr;
  DWORD size = 0;
  if (FAILED(PackUnlockLogon(logon, layout, &buffer, &size))) return {};
  Bytes packed(buffer, buffer + size);
  CoTaskMemFree(buffer);
  return packed;
}

struct GoldenCase {
  const char* name;
  LogonLayout layout;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
  Bytes expected;
};

class UnlockLogonGolden : public StandinTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(UnlockLogonGolden, PacksBobOnCorpByteForByte) {
  const GoldenCase& golden = GetParam();
  EXPECT_EQ(Pack(TAVRIN_WIDE("CORP"), TAVRIN_WIDE("bob"), TAVRIN_WIDE("Pw1"), golden.scenario, golden.layout),
            golden.expected);
}

INSTANTIATE_TEST_SUITE_P(
    BothLayoutsBothScreens, UnlockLogonGolden,
    ::testing::Values(GoldenCase{"Unlock32", LogonLayout::Bits32, CPUS_UNLOCK_WORKSTATION, Golden32(7)},
                      GoldenCase{"Logon32", LogonLayout::Bits32, CPUS_LOGON, Golden32(2)},
                      GoldenCase{"Unlock64", LogonLayout::Bits64, CPUS_UNLOCK_WORKSTATION, Golden64(7)},
                      GoldenCase{"Logon64", LogonLayout::Bits64, CPUS_LOGON, Golden64(2)}),
    [](const ::testing::TestParamInfo<GoldenCase>& param) { return std::string(param.param.name); });

using UnlockLogon = StandinTest;

TEST_F(UnlockLogon, HeaderSizesAreThoseOfEachLayoutAndTheBuildPacksItsOwn) {
  EXPECT_EQ(UnlockLogonHeaderSize(LogonLayout::Bits32), 36u);
  EXPECT_EQ(UnlockLogonHeaderSize(LogonLayout::Bits64), 64u);
  EXPECT_EQ(UnlockLogonHeaderSize(kNativeLogonLayout), sizeof(KERB_INTERACTIVE_UNLOCK_LOGON));
}

TEST_F(UnlockLogon, AnEmptyPasswordIsPackedRightAfterTheUserName) {
  Bytes expected = Golden32(7);
  expected.resize(expected.size() - 6);  // no password characters
  expected[20] = expected[22] = 0;       // Password.Length and MaximumLength 0, offset still 50
  EXPECT_EQ(
      Pack(TAVRIN_WIDE("CORP"), TAVRIN_WIDE("bob"), TAVRIN_WIDE(""), CPUS_UNLOCK_WORKSTATION, LogonLayout::Bits32),
      expected);
  EXPECT_EQ(expected.size(), 50u);
}

TEST_F(UnlockLogon, AQualifiedNameWithTwoBackslashesKeepsTheSecondInTheUserName) {
  PWSTR domain = nullptr;
  PWSTR user = nullptr;
  ASSERT_EQ(SplitQualifiedName(TAVRIN_WIDE("CORP\\bob\\x"), &domain, &user), S_OK);
  CoTaskText ownedDomain(domain);
  CoTaskText ownedUser(user);
  EXPECT_EQ(TextOf(domain), u"CORP");
  EXPECT_EQ(TextOf(user), u"bob\\x");

  const Bytes expected = {
      2, 0, 0, 0, 8, 0, 8, 0, 36,  0, 0,   0, 10,  0, 10,  0, 44,  0, 0,   0, 2,   0, 2,    0, 54,  0, 0,   0,
      0, 0, 0, 0, 0, 0, 0, 0, 'C', 0, 'O', 0, 'R', 0, 'P', 0, 'b', 0, 'o', 0, 'b', 0, '\\', 0, 'x', 0, 'p', 0,
  };
  EXPECT_EQ(Pack(domain, user, TAVRIN_WIDE("p"), CPUS_LOGON, LogonLayout::Bits32), expected);
}

TEST_F(UnlockLogon, BuildRefusesOtherScenariosAndOverlongTexts) {
  KERB_INTERACTIVE_UNLOCK_LOGON logon{};
  for (const auto scenario : {CPUS_INVALID, CPUS_CHANGE_PASSWORD, CPUS_CREDUI, CPUS_PLAP}) {
    EXPECT_EQ(BuildUnlockLogon(TAVRIN_WIDE("CORP"), TAVRIN_WIDE("bob"), TAVRIN_WIDE("p"), scenario, &logon),
              E_INVALIDARG);
  }
  const WideString overlong(kMaxUnicodeStringChars + 1, u'a');
  EXPECT_EQ(BuildUnlockLogon(TAVRIN_WIDE("CORP"), AsWindowsText(overlong), TAVRIN_WIDE("p"), CPUS_LOGON, &logon),
            static_cast<HRESULT>(0x80070216u));
  EXPECT_EQ(BuildUnlockLogon(TAVRIN_WIDE("CORP"), nullptr, TAVRIN_WIDE("p"), CPUS_LOGON, &logon), E_INVALIDARG);
}

TEST_F(UnlockLogon, PackingFailsCleanlyWhenMemoryRunsOut) {
  KERB_INTERACTIVE_UNLOCK_LOGON logon{};
  ASSERT_EQ(BuildUnlockLogon(TAVRIN_WIDE("CORP"), TAVRIN_WIDE("bob"), TAVRIN_WIDE("p"), CPUS_LOGON, &logon), S_OK);
  standin::InjectFault(standin::Call::CoTaskMemAlloc, {});
  BYTE stale = 0;
  BYTE* buffer = &stale;
  DWORD size = 99;
  EXPECT_EQ(PackUnlockLogon(logon, kNativeLogonLayout, &buffer, &size), E_OUTOFMEMORY);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(MakeUnicodeString, CountsBytesUpToTheSixteenBitLimit) {
  const WideString longest(kMaxUnicodeStringChars, u'a');
  const WideString overlong(kMaxUnicodeStringChars + 1, u'a');
  struct Case {
    PCWSTR text;
    USHORT bytes;
  };
  for (const Case& c : {Case{TAVRIN_WIDE(""), 0}, Case{TAVRIN_WIDE("bob"), 6}, Case{AsWindowsText(longest), 65534}}) {
    UNICODE_STRING counted{};
    ASSERT_EQ(MakeUnicodeString(c.text, &counted), S_OK);
    EXPECT_EQ(counted.Length, c.bytes);
    EXPECT_EQ(counted.MaximumLength, c.bytes);
    EXPECT_EQ(counted.Buffer, c.text);
  }
  UNICODE_STRING untouched{1, 2, nullptr};
  EXPECT_EQ(MakeUnicodeString(AsWindowsText(overlong), &untouched), static_cast<HRESULT>(0x80070216u));
  EXPECT_EQ(untouched.Length, 1);
  EXPECT_EQ(MakeUnicodeString(nullptr, &untouched), E_INVALIDARG);
}

struct SplitCase {
  const char16_t* text;
  HRESULT result;
  const char16_t* domain;
  const char16_t* user;
};

class SplitQualifiedNames : public StandinTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitQualifiedNames, SplitAtTheFirstBackslash) {
  const SplitCase& c = GetParam();
  PWSTR domain = AsWindowsText(const_cast<char16_t*>(u"stale"));
  PWSTR user = domain;
  EXPECT_EQ(SplitQualifiedName(c.text == nullptr ? nullptr : AsWindowsText(c.text), &domain, &user), c.result);
  CoTaskText ownedDomain(domain);
  CoTaskText ownedUser(user);
  if (c.domain == nullptr) {
    EXPECT_EQ(domain, nullptr);
    EXPECT_EQ(user, nullptr);
  } else {
    EXPECT_EQ(TextOf(domain), c.domain);
    EXPECT_EQ(TextOf(user), c.user);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SplitQualifiedNames,
    ::testing::Values(SplitCase{u"CORP\\bob", S_OK, u"CORP", u"bob"}, SplitCase{u"A\\B\\C", S_OK, u"A", u"B\\C"},
                      SplitCase{u"\\bob", S_OK, u"", u"bob"}, SplitCase{u"CORP\\", S_OK, u"CORP", u""},
                      SplitCase{u"bob", E_UNEXPECTED, nullptr, nullptr}, SplitCase{u"", E_UNEXPECTED, nullptr, nullptr},
                      SplitCase{nullptr, E_INVALIDARG, nullptr, nullptr}));

TEST_F(UnlockLogon, SplitFreesWhatItAllocatedWhenAnAllocationFails) {
  for (unsigned skip : {0u, 1u}) {
    standin::InjectFault(standin::Call::CoTaskMemAlloc, {}, skip);
    PWSTR domain = nullptr;
    PWSTR user = nullptr;
    EXPECT_EQ(SplitQualifiedName(TAVRIN_WIDE("CORP\\bob"), &domain, &user), E_OUTOFMEMORY) << skip;
    EXPECT_EQ(domain, nullptr);
    EXPECT_EQ(user, nullptr);
  }
}

}  // namespace
}  // namespace tavrin
