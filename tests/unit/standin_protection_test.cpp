// The stand-in's password protection and credential packing: protected text round-trips in the
// process that made it, and in no other.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/winapi/logon_api.h"
#include "support/standin_test.h"

namespace tavrin {
namespace {

using testing::StandinTest;
using testing::TextOf;

using StandinProtection = StandinTest;

// CredProtectW the way the module calls it: a size query, then the call with a buffer.
WideString Protect(WideString password) {
  DWORD needed = 0;
  const auto chars = static_cast<DWORD>(password.size() + 1);
  if (CredProtectW(FALSE, AsWindowsText(password.data()), chars, nullptr, &needed, nullptr)) return u"<no size query>";
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return u"<size query failed>";
  std::vector<WCHAR> out(needed);
  CRED_PROTECTION_TYPE type = CredUnprotected;
  if (!CredProtectW(FALSE, AsWindowsText(password.data()), chars, out.data(), &needed, &type)) return u"<failed>";
  if (type == CredUnprotected) return u"<unprotected>";
  return TextOf(out.data());
}

// CredUnprotectW into a buffer large enough; false with the last error on failure.
bool Unprotect(WideString protectedText, WideString& plain) {
  std::vector<WCHAR> out(protectedText.size() + 1);
  auto size = static_cast<DWORD>(out.size());
  if (!CredUnprotectW(FALSE, AsWindowsText(protectedText.data()), static_cast<DWORD>(protectedText.size() + 1),
                      out.data(), &size)) {
    return false;
  }
  plain = TextOf(out.data());
  return true;
}

CRED_PROTECTION_TYPE ProtectionOf(WideString text) {
  CRED_PROTECTION_TYPE type = CredForSystemProtection;
  return CredIsProtectedW(AsWindowsText(text.data()), &type) ? type : static_cast<CRED_PROTECTION_TYPE>(-1);
}

TEST_F(StandinProtection, ProtectedTextRoundTripsAndIsRecognised) {
  for (const WideString& password :
       {WideString(u"hunter2"), WideString(u"p\u00e4ss w\u00f6rd \u20ac"), WideString(u"\u00e9")}) {
    const WideString sealed = Protect(password);
    ASSERT_EQ(sealed.rfind(u"@@", 0), 0u) << ToUtf8(sealed);
    EXPECT_EQ(sealed.find(password), WideString::npos) << "the password does not show through";
    EXPECT_EQ(ProtectionOf(sealed), CredUserProtection);
    EXPECT_EQ(ProtectionOf(password), CredUnprotected);
    WideString plain;
    ASSERT_TRUE(Unprotect(sealed, plain));
    EXPECT_EQ(plain, password);
  }
}

TEST_F(StandinProtection, AlteredProtectedTextDoesNotUnprotect) {
  WideString sealed = Protect(u"hunter2");
  sealed[sealed.size() / 2] = sealed[sealed.size() / 2] == u'A' ? u'B' : u'A';
  WideString plain;
  EXPECT_FALSE(Unprotect(sealed, plain));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(Unprotect(u"hunter2", plain));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(StandinProtection, OnlyTheProcessThatProtectedATextCanUnprotectIt) {
  const WideString sealed = Protect(u"hunter2");
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // A forked child holds the parent's memory but is another process: it must not unprotect.
    WideString plain;
    const bool unprotected = Unprotect(sealed, plain);
    ::_exit(!unprotected && GetLastError() == ERROR_INVALID_DATA ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could unprotect the parent's text";
  WideString plain;
  ASSERT_TRUE(Unprotect(sealed, plain));
  EXPECT_EQ(plain, u"hunter2");
}

TEST_F(StandinProtection, PackingProtectsThePasswordAndReportsItsSize) {
  WideString user = u"CORP\\bob";
  WideString password = u"hunter2";
  const DWORD flags = CRED_PACK_PROTECTED_CREDENTIALS | CRED_PACK_ID_PROVIDER_CREDENTIALS;
  DWORD size = 0;
  EXPECT_FALSE(
      CredPackAuthenticationBufferW(flags, AsWindowsText(user.data()), AsWindowsText(password.data()), nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> packed(size);
  ASSERT_TRUE(CredPackAuthenticationBufferW(flags, AsWindowsText(user.data()), AsWindowsText(password.data()),
                                            packed.data(), &size));
  EXPECT_EQ(size, packed.size());

  standin::PackedCredentials read;
  ASSERT_TRUE(standin::ReadPackedCredentials(packed.data(), packed.size(), read));
  EXPECT_EQ(read.flags, 9u);
  EXPECT_EQ(read.userName, user);
  EXPECT_EQ(ProtectionOf(read.password), CredUserProtection);
  WideString plain;
  ASSERT_TRUE(Unprotect(read.password, plain));
  EXPECT_EQ(plain, password);
}

}  // namespace
}  // namespace tavrin
