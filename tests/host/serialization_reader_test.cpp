// What the LogonUI stand-in reads out of a logon serialization: packed by the module's own routines
// in this process, so the stand-in's password protection is undone as Windows' would be.
#include "serialization_reader.h"
#include "password_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "logon/protected_password.h"
#include "logon/unlock_logon.h"
#include "platform/com/com_api.h"
#include "platform/winapi/logon_api.h"
#include "support/standin_test.h"

namespace tavrin::logonui {
namespace {

// SHA-256 of "secret" and of nothing, as UTF-16LE bytes.
constexpr char kSecretSha256[] = "b3a8deb9283b154ae3f5606a323d066d246e7440e2d8d4c9a87aa61b95183a26";
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class SerializationReader : public testing::StandinTest {
 protected:
  // A logon as GetSerialization packs it: the password protected, this build's layout.
  std::vector<BYTE> Packed(PCWSTR domain, PCWSTR user, PCWSTR password, CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario) {
    PWSTR protectedPassword = nullptr;
    EXPECT_EQ(CopyPasswordProtected(password, &protectedPassword), S_OK);
    KERB_INTERACTIVE_UNLOCK_LOGON logon{};
    EXPECT_EQ(BuildUnlockLogon(domain, user, protectedPassword, scenario, &logon), S_OK);
    BYTE* buffer = nullptr;
    DWORD size = 0;
    EXPECT_EQ(PackUnlockLogon(logon, kNativeLogonLayout, &buffer, &size), S_OK);
    std::vector<BYTE> bytes(buffer, buffer + size);
    CoTaskMemFree(buffer);
    CoTaskMemFree(protectedPassword);
    return bytes;
  }
};

TEST_F(SerializationReader, ReadsAnInteractiveLogonOnBothScreens) {
  for (const auto& [scenario, type] : {std::pair{CPUS_LOGON, 2u}, std::pair{CPUS_UNLOCK_WORKSTATION, 7u}}) {
    const std::vector<BYTE> bytes = Packed(u"CORP", u"bob", u"secret", scenario);
    const LogonContents logon = ReadLogonSerialization(bytes.data(), bytes.size());
    EXPECT_EQ(logon.messageType, type);
    EXPECT_EQ(logon.domain, u"CORP");
    EXPECT_EQ(logon.user, u"bob");
    EXPECT_EQ(logon.passwordSha256, kSecretSha256);
    EXPECT_EQ(logon.passwordLength, 6u);
    EXPECT_EQ(logon.passwordProtection, PasswordProtection::System);
    EXPECT_EQ(QualifiedUser(logon), "CORP\\bob");
  }
}

TEST_F(SerializationReader, AnEmptyPasswordHashesToTheEmptyDigest) {
  const std::vector<BYTE> bytes = Packed(u"DESK7", u"alice", u"", CPUS_LOGON);
  EXPECT_EQ(ReadLogonSerialization(bytes.data(), bytes.size()).passwordSha256, kEmptySha256);
  EXPECT_EQ(ReadLogonSerialization(bytes.data(), bytes.size()).passwordLength, 0u);
}

TEST(PasswordCharacters, ASurrogatePairIsOneCharacter) {
  EXPECT_EQ(PasswordCharacters(u"a\U0001F600b", 4), 3u);
  EXPECT_EQ(PasswordCharacters(u"\xDC00\xD800", 2), 2u) << "halves out of order count as they stand";
}

TEST_F(SerializationReader, NeverReadsOutsideTheBuffer) {
  const std::vector<BYTE> bytes = Packed(u"CORP", u"bob", u"secret", CPUS_UNLOCK_WORKSTATION);
  // Every shorter buffer: the texts no longer fit, so nothing is read (ASan sees any overread).
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
    const LogonContents logon = ReadLogonSerialization(cut.data(), cut.size());
    EXPECT_FALSE(logon.messageType) << size;
    EXPECT_FALSE(logon.passwordSha256) << size;
  }
  // An offset pointing back into the header is refused too.
  std::vector<BYTE> inHeader = bytes;
  KERB_INTERACTIVE_UNLOCK_LOGON header;
  std::memcpy(&header, inHeader.data(), sizeof header);
  header.Logon.UserName.Buffer = reinterpret_cast<PWSTR>(std::uintptr_t{4});
  std::memcpy(inHeader.data(), &header, sizeof header);
  EXPECT_FALSE(ReadLogonSerialization(inHeader.data(), inHeader.size()).user);
}

TEST_F(SerializationReader, ReadsPackedCredentialsOfAnOnlineUser) {
  WCHAR user[] = u"MicrosoftAccount\\bob@example.com";
  WCHAR password[] = u"secret";
  DWORD size = 0;
  ASSERT_FALSE(CredPackAuthenticationBufferW(CRED_PACK_PROTECTED_CREDENTIALS | CRED_PACK_ID_PROVIDER_CREDENTIALS, user,
                                             password, nullptr, &size));
  std::vector<BYTE> bytes(size);
  ASSERT_TRUE(CredPackAuthenticationBufferW(CRED_PACK_PROTECTED_CREDENTIALS | CRED_PACK_ID_PROVIDER_CREDENTIALS, user,
                                            password, bytes.data(), &size));
  const LogonContents logon = ReadLogonSerialization(bytes.data(), bytes.size());
  EXPECT_FALSE(logon.messageType);
  EXPECT_EQ(logon.domain, u"MicrosoftAccount");
  EXPECT_EQ(logon.user, u"bob@example.com");
  EXPECT_EQ(logon.passwordSha256, kSecretSha256);
}

TEST_F(SerializationReader, APasswordThatCannotBeUnprotectedHasNoDigest) {
  const std::vector<BYTE> bytes = Packed(u"CORP", u"bob", u"secret", CPUS_LOGON);
  standin::InjectFault(standin::Call::CredUnprotectW, {ERROR_INVALID_DATA});
  const LogonContents logon = ReadLogonSerialization(bytes.data(), bytes.size());
  EXPECT_EQ(logon.user, u"bob");
  EXPECT_FALSE(logon.passwordSha256);
}

}  // namespace
}  // namespace tavrin::logonui
