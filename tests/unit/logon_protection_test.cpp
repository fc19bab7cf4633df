// The Negotiate package lookup and the protected copy of a password, over the stand-in's LSA and
// protection: the calls in their order with their arguments, and every failure path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logon/negotiate_package.h"
#include "logon/protected_password.h"
#include "platform/winapi/logon_api.h"
#include "support/standin_test.h"

namespace tavrin {
namespace {

using testing::CoTaskText;
using testing::StandinTest;
using testing::TextOf;
using Journal = std::vector<std::string>;

using NegotiatePackage = StandinTest;

TEST_F(NegotiatePackage, IsLookedUpByNameAndTheHandleGivenBack) {
  ULONG package = 99;
  ASSERT_EQ(FindNegotiatePackage(&package), S_OK);
  EXPECT_EQ(package, standin::kNegotiatePackage);
  EXPECT_EQ(standin::Journal(),
            (Journal{"LsaConnectUntrusted", "LsaLookupAuthenticationPackage name=Negotiate length=9 maximum=10",
                     "LsaDeregisterLogonProcess"}));
}

TEST_F(NegotiatePackage, AFailingConnectionGivesItsStatusAsAnHresult) {
  standin::InjectFault(standin::Call::LsaConnectUntrusted, {0xC0000022u});  // STATUS_ACCESS_DENIED
  ULONG package = 99;
  EXPECT_EQ(FindNegotiatePackage(&package), static_cast<HRESULT>(0xD0000022u));
  EXPECT_EQ(package, 99u);
  EXPECT_EQ(standin::Journal(), (Journal{"LsaConnectUntrusted"}));
}

TEST_F(NegotiatePackage, AFailingLookupGivesItsStatusAndStillGivesTheHandleBack) {
  standin::InjectFault(standin::Call::LsaLookupAuthenticationPackage, {0xC00000FEu});  // STATUS_NO_SUCH_PACKAGE
  ULONG package = 99;
  EXPECT_EQ(FindNegotiatePackage(&package), static_cast<HRESULT>(0xD00000FEu));
  EXPECT_EQ(package, 99u);
  EXPECT_EQ(standin::Journal().back(), "LsaDeregisterLogonProcess");
}

using ProtectedPassword = StandinTest;

WideString Unprotected(PCWSTR protectedText) {
  WideString copy = TextOf(protectedText);
  std::vector<WCHAR> plain(copy.size() + 1);
  auto size = static_cast<DWORD>(plain.size());
  if (!CredUnprotectW(FALSE, AsWindowsText(copy.data()), static_cast<DWORD>(copy.size() + 1), plain.data(), &size)) {
    return u"<not unprotected>";
  }
  return TextOf(plain.data());
}

TEST_F(ProtectedPassword, IsProtectedNotAsSelfAfterASizeQuery) {
  PWSTR result = nullptr;
  ASSERT_EQ(CopyPasswordProtected(TAVRIN_WIDE("hunter2"), &result), S_OK);
  CoTaskText owned(result);
  const Journal journal = standin::Journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0], "CredIsProtectedW");
  EXPECT_EQ(journal[1], "CredProtectW asSelf=0 chars=8 buffer=no max=0") << "the terminator is counted";
  EXPECT_EQ(journal[2], "CredProtectW asSelf=0 chars=8 buffer=yes max=" + std::to_string(TextOf(result).size() + 1));

  CRED_PROTECTION_TYPE type = CredUnprotected;
  ASSERT_TRUE(CredIsProtectedW(result, &type));
  EXPECT_NE(type, CredUnprotected);
  EXPECT_EQ(Unprotected(result), u"hunter2");
}

TEST_F(ProtectedPassword, AnAlreadyProtectedPasswordIsCopiedAsItIs) {
  PWSTR first = nullptr;
  ASSERT_EQ(CopyPasswordProtected(TAVRIN_WIDE("hunter2"), &first), S_OK);
  CoTaskText ownedFirst(first);
  standin::ClearJournal();
  PWSTR second = nullptr;
  ASSERT_EQ(CopyPasswordProtected(first, &second), S_OK);
  CoTaskText ownedSecond(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(TextOf(second), TextOf(first));
  EXPECT_EQ(standin::Journal(), (Journal{"CredIsProtectedW"}));
}

TEST_F(ProtectedPassword, NoPasswordGivesACopyOfTheEmptyText) {
  for (PCWSTR none : {static_cast<PCWSTR>(nullptr), TAVRIN_WIDE("")}) {
    PWSTR result = nullptr;
    ASSERT_EQ(CopyPasswordProtected(none, &result), S_OK);
    CoTaskText owned(result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(TextOf(result), u"");
  }
  EXPECT_TRUE(standin::Journal().empty()) << "nothing to protect";
}

TEST_F(ProtectedPassword, AFailingProtectionQueryCountsAsUnprotected) {
  standin::InjectFault(standin::Call::CredIsProtectedW, {ERROR_NOT_SUPPORTED});
  PWSTR result = nullptr;
  ASSERT_EQ(CopyPasswordProtected(TAVRIN_WIDE("hunter2"), &result), S_OK);
  CoTaskText owned(result);
  EXPECT_EQ(Unprotected(result), u"hunter2");
}

struct FailureCase {
  const char* name;
  standin::Call call;
  standin::Fault fault;
  unsigned skip;
  HRESULT expected;
};

class ProtectedPasswordFailures : public StandinTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProtectedPasswordFailures, GiveTheirResultAndNoText) {
  const FailureCase& c = GetParam();
  standin::InjectFault(c.call, c.fault, c.skip);
  PWSTR result = AsWindowsText(const_cast<char16_t*>(u"stale"));
  EXPECT_EQ(CopyPasswordProtected(TAVRIN_WIDE("hunter2"), &result), c.expected);
  EXPECT_EQ(result, nullptr);
}

using standin::Call;
using standin::Fault;

INSTANTIATE_TEST_SUITE_P(
    EachStep, ProtectedPasswordFailures,
    ::testing::Values(FailureCase{"SizeQuerySucceeds", Call::CredProtectW, Fault{0, 0, true}, 0, E_UNEXPECTED},
                      FailureCase{"SizeQueryOtherError", Call::CredProtectW, Fault{ERROR_ACCESS_DENIED}, 0,
                                  HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
                      FailureCase{"SizeQueryReportsNoSize", Call::CredProtectW, Fault{ERROR_INSUFFICIENT_BUFFER, 0}, 0,
                                  HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
                      FailureCase{"SizeQueryFailsWithoutError", Call::CredProtectW, Fault{ERROR_SUCCESS}, 0, E_FAIL},
                      FailureCase{"SecondCallFails", Call::CredProtectW, Fault{ERROR_INVALID_PARAMETER}, 1,
                                  HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
                      FailureCase{"FirstCopyFails", Call::SHStrDupW, Fault{static_cast<std::uint32_t>(E_OUTOFMEMORY)},
                                  0, E_OUTOFMEMORY},
                      FailureCase{"WorkingCopyFails", Call::SHStrDupW, Fault{static_cast<std::uint32_t>(E_OUTOFMEMORY)},
                                  1, E_OUTOFMEMORY},
                      FailureCase{"ResultAllocationFails", Call::CoTaskMemAlloc, Fault{}, 2, E_OUTOFMEMORY}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tavrin
