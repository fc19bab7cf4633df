// The host's stand-in for CredPackAuthenticationBufferW, as the module packs a non-local user's
// logon with it and the host's serialization reader reads it back.
#include "packing_standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/winapi/system_api.h"
#include "serialization_reader.h"

namespace tavrin::logonui {
namespace {

constexpr char kSecretSha256[] = "b3a8deb9283b154ae3f5606a323d066d246e7440e2d8d4c9a87aa61b95183a26";

// A size query, then the call with a buffer of that size, as the module packs.
std::vector<BYTE> Pack(DWORD flags) {
  WCHAR user[] = u"MicrosoftAccount\\dave@example.com";
  WCHAR password[] = u"secret";
  DWORD size = 0;
  EXPECT_FALSE(HostStandInCredPackAuthenticationBufferW(flags, user, password, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> bytes(size);
  DWORD tooSmall = size - 1;
  EXPECT_FALSE(HostStandInCredPackAuthenticationBufferW(flags, user, password, bytes.data(), &tooSmall));
  EXPECT_EQ(tooSmall, size);
  EXPECT_TRUE(HostStandInCredPackAuthenticationBufferW(flags, user, password, bytes.data(), &size));
  EXPECT_EQ(size, bytes.size());
  return bytes;
}

TEST(HostPackingStandIn, PacksWhatTheReaderReadsBackProtectedWhenAsked) {
  struct Case {
    DWORD flags;
    PasswordProtection protection;
  };
  for (const Case& c :
       {Case{CRED_PACK_PROTECTED_CREDENTIALS | CRED_PACK_ID_PROVIDER_CREDENTIALS, PasswordProtection::HostStandIn},
        Case{CRED_PACK_ID_PROVIDER_CREDENTIALS, PasswordProtection::None}}) {
    SCOPED_TRACE(c.flags);
    const std::vector<BYTE> bytes = Pack(c.flags);
    const LogonContents logon = ReadLogonSerialization(bytes.data(), bytes.size());
    EXPECT_FALSE(logon.messageType);
    EXPECT_EQ(logon.domain, u"MicrosoftAccount");
    EXPECT_EQ(logon.user, u"dave@example.com");
    EXPECT_EQ(logon.passwordSha256, kSecretSha256);
    EXPECT_EQ(logon.passwordProtection, c.protection);
    const std::vector<BYTE> plain = {'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0};
    const bool showsPassword = std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()) != bytes.end();
    EXPECT_EQ(showsPassword, c.protection == PasswordProtection::None);
  }
}

TEST(HostPackingStandIn, NeverReadsOutsideTheBuffer) {
  const std::vector<BYTE> bytes = Pack(CRED_PACK_PROTECTED_CREDENTIALS);
  WideString user, password;
  ASSERT_TRUE(ReadHostStandInPack(bytes.data(), bytes.size(), user, password));
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
    EXPECT_FALSE(ReadHostStandInPack(cut.data(), cut.size(), user, password)) << size;
  }
  std::vector<BYTE> other = bytes;
  other[0] ^= 1;
  EXPECT_FALSE(ReadHostStandInPack(other.data(), other.size(), user, password)) << "not the stand-in's marker";
}

}  // namespace
}  // namespace tavrin::logonui
