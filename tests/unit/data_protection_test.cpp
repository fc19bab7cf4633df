#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "support/data_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Both forms: the account one the module writes, the machine one earlier versions wrote.
class DataProtectionTest : public ::testing::TestWithParam<ProtectionScope> {
 protected:
  Bytes Protect(const std::string& text) const {
    Bytes blob;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_TRUE(GetParam() == ProtectionScope::Account ? ProtectAccountData(bytes, text.size(), blob)
                                                       : ProtectMachineData(bytes, text.size(), blob));
    return blob;
  }
  bool Unprotect(const Bytes& blob, std::string& text) const;
  testing::ScopedDataFolder data;
};

bool DataProtectionTest::Unprotect(const Bytes& blob, std::string& text) const {
  Bytes plain(blob.size(), 0xEE);
  std::size_t length = 0;
  ProtectionScope scope = GetParam() == ProtectionScope::Account ? ProtectionScope::Machine : ProtectionScope::Account;
  const bool ok = UnprotectData(blob.data(), blob.size(), plain.data(), plain.size(), length, &scope);
  if (ok) {
    EXPECT_EQ(scope, GetParam()) << "the form is told apart";
  }
  text.assign(plain.begin(), plain.begin() + static_cast<long>(length));
  if (!ok) {
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 0xEE) + std::count(plain.begin(), plain.end(), 0),
              static_cast<long>(plain.size()))
        << "nothing unauthenticated is handed out";
  }
  return ok;
}

TEST_P(DataProtectionTest, RoundTripsUnderAnOwnerOnlyMachineSecret) {
  const Bytes first = Protect("0f8fad5b-d9cb-469f-a165-70867728950e");
  const Bytes second = Protect("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_NE(first, second) << "every blob is sealed afresh";
  std::string text;
  ASSERT_TRUE(Unprotect(first, text));
  EXPECT_EQ(text, "0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(Unprotect(Protect(""), text));
  EXPECT_EQ(text, "");

  struct stat info {};
  ASSERT_EQ(::stat(data.secret().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
}

TEST_P(DataProtectionTest, ABlobFromAnotherMachineOrDamagedDoesNotOpen) {
  const Bytes blob = Protect("secret");
  std::string text;
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, blob.size() / 2, blob.size() - 1}) {
    Bytes damaged = blob;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(Unprotect(damaged, text)) << at;
  }
  EXPECT_FALSE(Unprotect(Bytes(blob.begin(), blob.end() - 1), text));

  testing::ScopedDataFolder::UseMachineSecret(data.root() / "other");
  EXPECT_FALSE(Unprotect(blob, text));
  EXPECT_FALSE(fs::exists(data.root() / "other")) << "unprotecting never makes a secret";
  Protect("x");
  EXPECT_FALSE(Unprotect(blob, text));
}

TEST_P(DataProtectionTest, TooSmallAnOutputIsRefused) {
  const Bytes blob = Protect("secret");
  unsigned char plain[5];
  std::size_t length = 0;
  EXPECT_FALSE(UnprotectData(blob.data(), blob.size(), plain, sizeof plain, length));
}

INSTANTIATE_TEST_SUITE_P(Forms, DataProtectionTest,
                         ::testing::Values(ProtectionScope::Account, ProtectionScope::Machine),
                         [](const ::testing::TestParamInfo<ProtectionScope>& param) {
                           return param.param == ProtectionScope::Account ? "Account" : "Machine";
                         });

}  // namespace
}  // namespace tavrin
