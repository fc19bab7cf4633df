// The host's stand-in for password protection, used as the module's GetSerialization and the host's
// serialization reader use Windows' calls: the size query, the protected text, and reading it back.
#include "protection_standin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "serialization_reader.h"

namespace tavrin::logonui {
namespace {

constexpr char kSecretSha256[] = "b3a8deb9283b154ae3f5606a323d066d246e7440e2d8d4c9a87aa61b95183a26";

// CredProtectW as the module calls it: a size query, then the call with a buffer of that size.
std::u16string Protect(std::u16string password, DWORD chars) {
  DWORD needed = 0;
  CRED_PROTECTION_TYPE type = CredUnprotected;
  EXPECT_FALSE(HostStandInCredProtectW(FALSE, AsWindowsText(password.data()), chars, nullptr, &needed, &type));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::u16string out(needed, u'\0');
  DWORD tooSmall = needed - 1;
  EXPECT_FALSE(HostStandInCredProtectW(FALSE, AsWindowsText(password.data()), chars, AsWindowsText(out.data()),
                                       &tooSmall, &type));
  EXPECT_EQ(tooSmall, needed) << "a short buffer is told the size it needs";
  EXPECT_TRUE(
      HostStandInCredProtectW(FALSE, AsWindowsText(password.data()), chars, AsWindowsText(out.data()), &needed, &type));
  EXPECT_EQ(type, CredUserProtection);
  EXPECT_EQ(out.back(), u'\0');
  out.pop_back();
  return out;
}

TEST(HostProtectionStandIn, ProtectsSoThatOnlyTheHostReadsThePasswordBack) {
  const std::u16string password = u"secret";
  // The module counts the terminator; counting it or not protects the same text.
  for (const DWORD chars : {DWORD{6}, DWORD{7}}) {
    const std::u16string sealed = Protect(password, chars);
    EXPECT_EQ(sealed.rfind(kHostStandInPrefix, 0), 0u) << "marked plainly as the host's";
    EXPECT_EQ(sealed.find(password), std::u16string::npos);
    EXPECT_NE(sealed, Protect(password, chars)) << "each protection has its own nonce";

    std::u16string copy = sealed;
    CRED_PROTECTION_TYPE type = CredUnprotected;
    ASSERT_TRUE(HostStandInCredIsProtectedW(AsWindowsText(copy.data()), &type));
    EXPECT_EQ(type, CredUserProtection);

    LogonContents logon;
    ReadPassword(sealed.data(), sealed.size(), logon);
    EXPECT_EQ(logon.passwordSha256, kSecretSha256) << chars;
    EXPECT_EQ(logon.passwordLength, 6u);
    EXPECT_EQ(logon.passwordProtection, PasswordProtection::HostStandIn);
  }
}

TEST(HostProtectionStandIn, UnprotectKeepsWindowsSizeContract) {
  std::u16string sealed = Protect(u"pä55 wörd", 10);
  DWORD needed = 0;
  EXPECT_FALSE(HostStandInCredUnprotectW(FALSE, AsWindowsText(sealed.data()), static_cast<DWORD>(sealed.size()),
                                         nullptr, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(needed, 10u) << "nine characters and the terminator";
  std::u16string plain(needed, u'x');
  ASSERT_TRUE(HostStandInCredUnprotectW(FALSE, AsWindowsText(sealed.data()), static_cast<DWORD>(sealed.size()),
                                        AsWindowsText(plain.data()), &needed));
  EXPECT_EQ(plain, std::u16string(u"pä55 wörd") + u'\0');
}

TEST(HostProtectionStandIn, TextsItDidNotProtectAreToldApart) {
  const std::u16string sealed = Protect(u"secret", 7);
  std::u16string altered = sealed;
  altered.back() = altered.back() == u'0' ? u'1' : u'0';
  const std::u16string prefix(kHostStandInPrefix);
  struct Case {
    const char* name;
    std::u16string text;
    bool inForm;
    DWORD unprotectError;
  };
  const std::vector<Case> cases = {
      {"altered", altered, true, ERROR_INVALID_DATA},
      {"cut short", sealed.substr(0, sealed.size() - 4), true, ERROR_INVALID_DATA},
      {"plain password", u"secret", false, ERROR_INVALID_PARAMETER},
      {"the prefix alone", prefix, false, ERROR_INVALID_PARAMETER},
      {"not hex", prefix + std::u16string(64, u'g'), false, ERROR_INVALID_PARAMETER},
      {"odd digits", sealed + u"0", false, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = c.text;
    CRED_PROTECTION_TYPE type = CredUserProtection;
    ASSERT_TRUE(HostStandInCredIsProtectedW(AsWindowsText(text.data()), &type));
    EXPECT_EQ(type, c.inForm ? CredUserProtection : CredUnprotected);
    std::u16string plain(256, u'\0');
    DWORD size = 256;
    EXPECT_FALSE(HostStandInCredUnprotectW(FALSE, AsWindowsText(text.data()), static_cast<DWORD>(text.size()),
                                           AsWindowsText(plain.data()), &size));
    EXPECT_EQ(GetLastError(), c.unprotectError);
    // The reader reports no digest for a text in the form it cannot read back.
    LogonContents logon;
    ReadPassword(text.data(), text.size(), logon);
    EXPECT_EQ(logon.passwordSha256.has_value(), !c.inForm);
  }
}

}  // namespace
}  // namespace tavrin::logonui
