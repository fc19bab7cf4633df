// Data protection on the real DPAPI: the account form the module writes, and the machine form of
// earlier versions, which it still reads.
#include <windows.h>
#include <dpapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/data_protection.h"

namespace tavrin {
namespace {

using Bytes = std::vector<unsigned char>;

const std::string kPassword = "0f8e4a5c-5b1d-4c4e-9a0b-3c2d1e0f9a8b";

TEST(WindowsDataProtection, RoundTripKeepsTheBytesAndHidesThem) {
  Bytes blob;
  ASSERT_TRUE(ProtectAccountData(reinterpret_cast<const unsigned char*>(kPassword.data()), kPassword.size(), blob));
  EXPECT_GT(blob.size(), kPassword.size());
  EXPECT_EQ(std::search(blob.begin(), blob.end(), kPassword.begin(), kPassword.end()), blob.end())
      << "the text does not appear in the blob";

  Bytes plain(blob.size(), 0xAA);
  std::size_t size = 0;
  ASSERT_TRUE(UnprotectData(blob.data(), blob.size(), plain.data(), plain.size(), size));
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size)), kPassword);

  // The blob is DPAPI's own: CryptUnprotectData opens it without the seam.
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData), kPassword);
  LocalFree(out.pbData);
}

TEST(WindowsDataProtection, EmptyDataRoundTrips) {
  Bytes blob;
  ASSERT_TRUE(ProtectAccountData(nullptr, 0, blob));
  Bytes plain(blob.size());
  std::size_t size = 99;
  ASSERT_TRUE(UnprotectData(blob.data(), blob.size(), plain.data(), plain.size(), size));
  EXPECT_EQ(size, 0u);
}

TEST(WindowsDataProtection, DamagedShortAndUnroomyBlobsGiveNothing) {
  Bytes blob;
  ASSERT_TRUE(ProtectMachineData(reinterpret_cast<const unsigned char*>(kPassword.data()), kPassword.size(), blob));
  Bytes plain(blob.size(), 0);
  std::size_t size = 99;

  EXPECT_FALSE(UnprotectData(blob.data(), blob.size(), plain.data(), kPassword.size() - 1, size))
      << "no room for the plain bytes";
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](unsigned char c) { return c == 0; }));

  Bytes damaged = blob;
  damaged[damaged.size() - 20] ^= 0x40;
  EXPECT_FALSE(UnprotectData(damaged.data(), damaged.size(), plain.data(), plain.size(), size));
  Bytes cut(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(blob.size() / 2));
  EXPECT_FALSE(UnprotectData(cut.data(), cut.size(), plain.data(), plain.size(), size));
  EXPECT_FALSE(UnprotectData(blob.data(), 0, plain.data(), plain.size(), size));
  EXPECT_EQ(size, 0u);
}

// Which account may open a blob is DPAPI's to enforce: Wine keys every blob alike, so only a real
// PC shows that another account cannot open the account form. What runs here is how each form is
// made and told apart, following CryptProtectData's documentation (learn.microsoft.com,
// nf-dpapi-cryptprotectdata): no CRYPTPROTECT_LOCAL_MACHINE, and the description the blob carries.
TEST(WindowsDataProtection, TheFormIsToldApartByTheDescription) {
  Bytes account;
  ASSERT_TRUE(ProtectAccountData(reinterpret_cast<const unsigned char*>(kPassword.data()), kPassword.size(), account));
  DATA_BLOB in{static_cast<DWORD>(kPassword.size()), reinterpret_cast<BYTE*>(const_cast<char*>(kPassword.data()))};
  DATA_BLOB made{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &made));
  const Bytes earlier(made.pbData, made.pbData + made.cbData);
  LocalFree(made.pbData);

  for (const auto& [blob, expected] :
       {std::pair{account, ProtectionScope::Account}, std::pair{earlier, ProtectionScope::Machine}}) {
    Bytes plain(blob.size());
    std::size_t size = 0;
    ProtectionScope scope = expected == ProtectionScope::Account ? ProtectionScope::Machine : ProtectionScope::Account;
    ASSERT_TRUE(UnprotectData(blob.data(), blob.size(), plain.data(), plain.size(), size, &scope));
    EXPECT_EQ(scope, expected);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size)), kPassword);
  }
}

}  // namespace
}  // namespace tavrin
