#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <vector>

#include "store/cryptographer.h"

namespace tavrin {
namespace {

using Bytes = std::vector<unsigned char>;

std::array<unsigned char, 32> Key(unsigned char seed) {
  std::array<unsigned char, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(seed * 31 + i);
  return key;
}

Bytes Text(std::size_t n) {
  Bytes text(n);
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<unsigned char>('a' + i % 26);
  return text;
}

struct Encrypted {
  bool ok = false;
  Bytes cipher;
  std::array<unsigned char, 16> iv{};
};

Encrypted Encrypt(const Bytes& plain, const std::array<unsigned char, 32>& key) {
  Encrypted out;
  Bytes input = plain;
  out.cipher.assign(CCryptographer::CipherCapacity(plain.size()), 0);
  std::size_t length = plain.size();
  CCryptographer cryptographer;
  out.ok = cryptographer.Process(true, input.data(), out.cipher.data(), length, key.data(), nullptr);
  out.cipher.resize(length);
  out.iv = cryptographer.InitialIv();
  return out;
}

bool Decrypt(const Bytes& cipher, const std::array<unsigned char, 32>& key, const std::array<unsigned char, 16>& iv,
             Bytes& plain) {
  Bytes input = cipher;
  plain.assign(cipher.size(), 0);
  std::size_t length = cipher.size();
  CCryptographer cryptographer;
  if (!cryptographer.Process(false, plain.data(), input.data(), length, key.data(), iv.data())) return false;
  plain.resize(length);
  return true;
}

// One AES-256-CBC/PKCS#7 operation over the whole buffer, as any standard implementation does it.
Bytes StandardCbc(bool encrypt, const Bytes& input, const std::array<unsigned char, 32>& key,
                  const std::array<unsigned char, 16>& iv, bool& ok) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes out(input.size() + 16);
  int n = 0;
  int m = 0;
  ok = EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
       EVP_CipherUpdate(context, out.data(), &n, input.data(), static_cast<int>(input.size())) == 1 &&
       EVP_CipherFinal_ex(context, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

class CryptographerSizes : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(CryptographerSizes, EqualOneStandardCbcOperationBothWays) {
  const auto [plainSize, cipherSize] = GetParam();
  const auto key = Key(1);
  const Bytes plain = Text(plainSize);
  const Encrypted encrypted = Encrypt(plain, key);
  ASSERT_TRUE(encrypted.ok);
  EXPECT_EQ(encrypted.cipher.size(), cipherSize);

  bool ok = false;
  EXPECT_EQ(StandardCbc(true, plain, key, encrypted.iv, ok), encrypted.cipher);
  EXPECT_TRUE(ok);
  EXPECT_EQ(StandardCbc(false, encrypted.cipher, key, encrypted.iv, ok), plain);
  EXPECT_TRUE(ok);

  Bytes decrypted;
  ASSERT_TRUE(Decrypt(encrypted.cipher, key, encrypted.iv, decrypted));
  EXPECT_EQ(decrypted, plain);
}

INSTANTIATE_TEST_SUITE_P(
    All, CryptographerSizes,
    ::testing::Values(std::pair<std::size_t, std::size_t>{1, 16}, std::pair<std::size_t, std::size_t>{15, 16},
                      std::pair<std::size_t, std::size_t>{16, 32}, std::pair<std::size_t, std::size_t>{17, 32},
                      std::pair<std::size_t, std::size_t>{32, 48}, std::pair<std::size_t, std::size_t>{1000, 1008}));

TEST(Cryptographer, EmptyInputGivesNothingUnderAnyKey) {
  for (unsigned char seed : {1, 2, 3}) {
    const Encrypted encrypted = Encrypt({}, Key(seed));
    EXPECT_TRUE(encrypted.ok);
    EXPECT_TRUE(encrypted.cipher.empty());
    Bytes plain{1};
    EXPECT_TRUE(Decrypt({}, Key(seed), encrypted.iv, plain));
    EXPECT_TRUE(plain.empty());
  }
}

TEST(Cryptographer, EveryEncryptionHasAFreshIv) {
  const Bytes plain = Text(40);
  const Encrypted first = Encrypt(plain, Key(1));
  const Encrypted second = Encrypt(plain, Key(1));
  EXPECT_NE(first.iv, second.iv);
  EXPECT_NE(first.cipher, second.cipher);
}

TEST(Cryptographer, AWrongKeyUsuallyFailsThePaddingAndSometimesPassesWithNoise) {
  const Bytes plain = Text(40);
  const Encrypted encrypted = Encrypt(plain, Key(1));
  int passed = 0;
  for (unsigned char seed = 2; seed < 200; ++seed) {
    Bytes noise;
    if (!Decrypt(encrypted.cipher, Key(seed), encrypted.iv, noise)) continue;
    ++passed;
    EXPECT_NE(noise, plain);
  }
  EXPECT_LT(passed, 20) << "a wrong key passes about once in 256 tries";
}

TEST(Cryptographer, RefusesCiphertextOfPartBlocksAndASecondCall) {
  const Encrypted encrypted = Encrypt(Text(20), Key(1));
  Bytes cut(encrypted.cipher.begin(), encrypted.cipher.end() - 1);
  Bytes plain;
  EXPECT_FALSE(Decrypt(cut, Key(1), encrypted.iv, plain));

  Bytes input = Text(5);
  Bytes output(16);
  std::size_t length = input.size();
  CCryptographer once;
  ASSERT_TRUE(once.Process(true, input.data(), output.data(), length, Key(1).data(), nullptr));
  length = input.size();
  EXPECT_FALSE(once.Process(true, input.data(), output.data(), length, Key(1).data(), nullptr));
  EXPECT_EQ(length, input.size()) << "a failed call leaves the length as it was";
}

}  // namespace
}  // namespace tavrin
