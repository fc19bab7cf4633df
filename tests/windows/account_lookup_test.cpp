// The domain of a bare account name, on LookupAccountNameW.
#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/account_lookup.h"
#include "platform/computer_name.h"

namespace tavrin {
namespace {

// Wine's accounts are the running user's and the built-in ones, all of this computer; what a domain
// user resolves to (its domain) only a domain-joined PC can show.
TEST(WindowsAccountLookup, TheRunningUserIsFoundOnThisComputer) {
  wchar_t user[257] = {};
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(user, &size));
  const std::optional<WideString> domain = LookupAccountDomain(reinterpret_cast<const char16_t*>(user));
  ASSERT_TRUE(domain);
  WideString computer;
  ASSERT_TRUE(ReadComputerName(computer));
  EXPECT_EQ(*domain, computer);
}

TEST(WindowsAccountLookup, NamesOfNoUserAccountHaveNoDomain) {
  for (const std::u16string& name : {std::u16string(u"tavrin-no-such-user-7f3a"), std::u16string(u""),
                                     std::u16string(u"Administrators"), std::u16string(u"bob\0x", 5)}) {
    EXPECT_FALSE(LookupAccountDomain(name)) << std::string(name.begin(), name.end());
  }
}

}  // namespace
}  // namespace tavrin
