#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "certificates/key_password.h"
#include "platform/data_protection.h"
#include "support/data_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

class KeyPasswordTest : public ::testing::Test {
 protected:
  fs::path File() const { return data.data() / "privKeyPass.crypt"; }
  testing::ScopedDataFolder data;
};

TEST_F(KeyPasswordTest, IsAFreshUuidTextStoredProtectedAndReadBack) {
  const SecretBytes created = CreateKeyPassword();
  const std::string text(created.data(), created.data() + created.size());
  ASSERT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << text;

  // The file is exactly the protected form of the 36 bytes, no terminator.
  const std::string blob = ReadWholeFile(File());
  std::vector<unsigned char> plain(blob.size());
  std::size_t length = 0;
  ProtectionScope scope = ProtectionScope::Machine;
  ASSERT_TRUE(UnprotectData(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), plain.data(),
                            plain.size(), length, &scope));
  EXPECT_EQ(scope, ProtectionScope::Account) << "for the module's account alone";
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(length)), text);

  const KeyPasswordHolder holder = ReadKeyPassword();
  ASSERT_TRUE(holder);
  EXPECT_EQ(std::string(holder.get()), text);

  const SecretBytes next = CreateKeyPassword();
  EXPECT_FALSE(next == created);
  EXPECT_EQ(std::string(ReadKeyPassword().get()), std::string(next.data(), next.data() + next.size()));
}

TEST_F(KeyPasswordTest, AFileFromAnotherMachineDoesNotOpen) {
  ASSERT_FALSE(CreateKeyPassword().empty());
  testing::ScopedDataFolder::UseMachineSecret(data.root() / "other-machine-secret");
  std::vector<unsigned char> unused;
  ASSERT_TRUE(ProtectMachineData(reinterpret_cast<const unsigned char*>("x"), 1, unused));  // that machine's secret
  EXPECT_FALSE(ReadKeyPassword());
  EXPECT_NE(data.Log().find("\tFailed to decrypt private key content!\r\n"), std::string::npos);
}

// An earlier version protected the password for the whole machine, which every local account can
// undo: such a file is still read, and replaced by the account form at once.
TEST_F(KeyPasswordTest, AMachineScopeFileIsReadOnceAndRewrittenForThisAccount) {
  const std::string password = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::vector<unsigned char> old;
  ASSERT_TRUE(ProtectMachineData(reinterpret_cast<const unsigned char*>(password.data()), password.size(), old));
  WriteWholeFile(File(), std::string(old.begin(), old.end()));

  const KeyPasswordHolder first = ReadKeyPassword();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first.get()), password);
  const std::string rewritten = ReadWholeFile(File());
  EXPECT_NE(rewritten, std::string(old.begin(), old.end()));
  std::vector<unsigned char> plain(rewritten.size());
  std::size_t length = 0;
  ProtectionScope scope = ProtectionScope::Machine;
  ASSERT_TRUE(UnprotectData(reinterpret_cast<const unsigned char*>(rewritten.data()), rewritten.size(), plain.data(),
                            plain.size(), length, &scope));
  EXPECT_EQ(scope, ProtectionScope::Account);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(length)), password);
  EXPECT_NE(data.Log().find("\tThe private key password is now protected for this account alone.\r\n"),
            std::string::npos)
      << data.Log();

  EXPECT_EQ(std::string(ReadKeyPassword().get()), password);
  EXPECT_EQ(ReadWholeFile(File()), rewritten) << "the account form is left as it is";
}

TEST_F(KeyPasswordTest, AnEmptyOrMissingFileGivesNothingQuietly) {
  EXPECT_FALSE(ReadKeyPassword());
  WriteWholeFile(File(), "");
  EXPECT_FALSE(ReadKeyPassword());
  EXPECT_EQ(data.Log(), "");
}

TEST_F(KeyPasswordTest, AFileThatCannotBeCreatedIsLoggedWithItsPathAndError) {
  fs::create_directory(File());
  EXPECT_TRUE(CreateKeyPassword().empty());
  EXPECT_NE(data.Log().find("Failed to create private key password file: " + File().string() + " error: 21\r\n"),
            std::string::npos)
      << data.Log();
}

TEST(KeyPasswordCallback, CopiesCutAndAlwaysTerminates) {
  struct Case {
    const char* text;
    int size;
    const char* copied;
  };
  for (const Case& c : {Case{"0f8fad5b-d9cb-469f", 64, "0f8fad5b-d9cb-469f"}, Case{"secret", 4, "sec"},
                        Case{"secret", 7, "secret"}, Case{"secret", 1, ""}, Case{nullptr, 8, ""}}) {
    char buffer[64];
    std::memset(buffer, 'z', sizeof buffer);
    const int copied = KeyPasswordCallback(buffer, c.size, 0, const_cast<char*>(c.text));
    EXPECT_EQ(copied, static_cast<int>(std::strlen(c.copied))) << c.size;
    EXPECT_STREQ(buffer, c.copied);
    EXPECT_EQ(buffer[c.size - 1], '\0');
  }
  EXPECT_EQ(KeyPasswordCallback(nullptr, 8, 0, const_cast<char*>("x")), 0);
}

}  // namespace
}  // namespace tavrin
