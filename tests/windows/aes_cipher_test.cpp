// The Windows side of the AES seam (CNG) against ciphertexts made by a standard implementation:
// `openssl enc -aes-256-cbc -K <key> -iv <iv>`, the same bytes the POSIX stand-in produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/aes_cipher.h"
#include "store/cryptographer.h"

namespace tavrin {
namespace {

using Bytes = std::vector<unsigned char>;

// -K 000102...1f -iv f0e0d0...00
constexpr std::array<unsigned char, 32> kKey = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr std::array<unsigned char, 16> kIv = {0xf0, 0xe0, 0xd0, 0xc0, 0xb0, 0xa0, 0x90, 0x80,
                                               0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10, 0x00};

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct GoldenVector {
  const char* name;
  const char* plain;
  const char* cipherHex;
};

void PrintTo(const GoldenVector& v, std::ostream* os) { *os << v.name; }

// An algorithm, its key and the chaining value, set up as the cryptographer sets them up.
class CngKey {
 public:
  CngKey() {
    std::uint32_t objectLength = 0;
    ok_ = OpenAesAlgorithm(algorithm_) && GetCipherProperty(algorithm_, CipherProperty::ObjectLength, objectLength) &&
          SetCbcChainingMode(algorithm_);
    if (!ok_) return;
    object_.assign(objectLength, 0);
    ok_ = GenerateSymmetricKey(algorithm_, object_.data(), objectLength, kKey.data(), kAesKeyBytes, key_);
  }
  CngKey(const CngKey&) = delete;
  CngKey& operator=(const CngKey&) = delete;
  ~CngKey() {
    DestroySymmetricKey(key_);
    CloseCipherAlgorithm(algorithm_);
  }
  bool ok() const { return ok_; }
  CipherKey key() const { return key_; }

 private:
  bool ok_ = false;
  CipherAlgorithm algorithm_ = nullptr;
  CipherKey key_ = nullptr;
  Bytes object_;
};

// The cryptographer's walk: 16-byte chunks without padding, the last one padded after asking for
// its room, with the IV buffer carried from call to call.
bool Chunked(bool encrypt, const Bytes& input, Bytes& output) {
  CngKey cng;
  if (!cng.ok()) return false;
  auto step = encrypt ? SymmetricEncrypt : SymmetricDecrypt;
  std::array<unsigned char, 16> iv = kIv;
  output.assign(input.size() + 16, 0);
  std::size_t offset = 0;
  std::size_t produced = 0;
  while (offset < input.size()) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(16, input.size() - offset));
    std::uint32_t written = 0;
    if (offset + chunk < input.size()) {
      if (!step(cng.key(), input.data() + offset, chunk, iv.data(), 16, output.data() + offset, 16, written, false)) {
        return false;
      }
    } else {
      std::uint32_t room = 0;
      if (!step(cng.key(), input.data() + offset, chunk, iv.data(), 16, nullptr, 0, room, true) ||
          !step(cng.key(), input.data() + offset, chunk, iv.data(), 16, output.data() + offset, room, written, true)) {
        return false;
      }
    }
    produced += written;
    offset += chunk;
  }
  output.resize(produced);
  return true;
}

class AesGolden : public ::testing::TestWithParam<GoldenVector> {};

TEST_P(AesGolden, ChunkedCallsGiveTheStandardBytesBothWays) {
  const Bytes plain = FromText(GetParam().plain);
  const Bytes cipher = FromHex(GetParam().cipherHex);
  Bytes encrypted;
  ASSERT_TRUE(Chunked(true, plain, encrypted));
  EXPECT_EQ(encrypted, cipher);
  Bytes decrypted;
  ASSERT_TRUE(Chunked(false, cipher, decrypted));
  EXPECT_EQ(decrypted, plain);
}

TEST_P(AesGolden, OnePaddedCallGivesTheSameBytesAndMovesTheIvToTheLastBlock) {
  const Bytes plain = FromText(GetParam().plain);
  const Bytes cipher = FromHex(GetParam().cipherHex);
  CngKey cng;
  ASSERT_TRUE(cng.ok());
  std::array<unsigned char, 16> iv = kIv;
  Bytes out(cipher.size());
  std::uint32_t produced = 0;
  ASSERT_TRUE(SymmetricEncrypt(cng.key(), plain.data(), static_cast<std::uint32_t>(plain.size()), iv.data(), 16,
                               out.data(), static_cast<std::uint32_t>(out.size()), produced, true));
  EXPECT_EQ(produced, cipher.size());
  EXPECT_EQ(out, cipher);
  EXPECT_TRUE(std::equal(iv.begin(), iv.end(), cipher.end() - 16)) << "the next call continues the stream";
}

TEST_P(AesGolden, TheCryptographerDecryptsTheStandardBytes) {
  Bytes cipher = FromHex(GetParam().cipherHex);
  Bytes plain(cipher.size());
  std::size_t length = cipher.size();
  CCryptographer cryptographer;
  ASSERT_TRUE(cryptographer.Process(false, plain.data(), cipher.data(), length, kKey.data(), kIv.data()));
  plain.resize(length);
  EXPECT_EQ(plain, FromText(GetParam().plain));
}

INSTANTIATE_TEST_SUITE_P(
    Openssl, AesGolden,
    ::testing::Values(GoldenVector{"OneByte", "x", "fee28a8645735dfeef2185fe2b5ad591"},
                      GoldenVector{"OneWholeBlock", "sixteen bytes!!!",
                                   "7259f384db8635737092a5b876ee08a3e144b76be0dcf16b5f132d379eb42887"},
                      GoldenVector{"TwoBlocksAndAPart", "Tavrin record text, forty bytes long....",
                                   "f0baf5df15677faf14d5fd805625facf647e1973595eab4af5e1e336db9e108a"
                                   "6b5de46c2eb6c7e8e9b5d01c3165b5f9"}),
    [](const ::testing::TestParamInfo<GoldenVector>& v) { return std::string(v.param.name); });

TEST(WindowsAes, ProviderReportsAesSizesAndTakesOnlyAes256Secrets) {
  CipherAlgorithm algorithm = nullptr;
  ASSERT_TRUE(OpenAesAlgorithm(algorithm));
  std::uint32_t block = 0;
  std::uint32_t object = 0;
  ASSERT_TRUE(GetCipherProperty(algorithm, CipherProperty::BlockLength, block));
  ASSERT_TRUE(GetCipherProperty(algorithm, CipherProperty::ObjectLength, object));
  EXPECT_EQ(block, kAesBlockBytes);
  EXPECT_GT(object, 0u);
  ASSERT_TRUE(SetCbcChainingMode(algorithm));

  Bytes keyObject(object);
  CipherKey key = nullptr;
  for (std::uint32_t size : {16u, 24u, 31u, 33u}) {
    EXPECT_FALSE(GenerateSymmetricKey(algorithm, keyObject.data(), object, kKey.data(), size, key)) << size;
    EXPECT_EQ(key, nullptr);
  }
  ASSERT_TRUE(GenerateSymmetricKey(algorithm, keyObject.data(), object, kKey.data(), 32, key));

  // Unpadded calls take whole blocks only, and a short output buffer is refused.
  std::array<unsigned char, 16> iv = kIv;
  unsigned char in[32] = {};
  unsigned char out[32] = {};
  std::uint32_t produced = 0;
  EXPECT_FALSE(SymmetricEncrypt(key, in, 5, iv.data(), 16, out, sizeof out, produced, false));
  EXPECT_FALSE(SymmetricDecrypt(key, in, 15, iv.data(), 16, out, sizeof out, produced, true));
  EXPECT_FALSE(SymmetricEncrypt(key, in, 16, iv.data(), 16, out, 16, produced, true)) << "needs 32 bytes of room";
  EXPECT_FALSE(SymmetricEncrypt(key, in, 16, iv.data(), 8, out, sizeof out, produced, false)) << "IV of 8 bytes";
  DestroySymmetricKey(key);
  CloseCipherAlgorithm(algorithm);
}

TEST(WindowsAes, BadPaddingFailsTheDecryption) {
  // The golden whole-block vector with its last byte changed: the padding no longer checks out.
  Bytes cipher = FromHex("7259f384db8635737092a5b876ee08a3e144b76be0dcf16b5f132d379eb42887");
  cipher.back() ^= 0x01;
  Bytes plain;
  EXPECT_FALSE(Chunked(false, cipher, plain));
}

// Last blocks made with an unpadded encryption, then decrypted as the padded end of a message.
TEST(WindowsAes, EveryPaddingByteIsChecked) {
  struct Case {
    const char* name;
    Bytes lastBlock;
    bool passes;
    std::size_t kept;
  };
  const auto Block = [](std::initializer_list<unsigned char> tail) {
    Bytes block(16, 'p');
    std::copy(tail.begin(), tail.end(), block.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return block;
  };
  const Case cases[] = {
      {"one byte of padding", Block({1}), true, 15},
      {"three bytes of padding", Block({3, 3, 3}), true, 13},
      {"a whole block of padding", Bytes(16, 16), true, 0},
      {"a count whose other bytes differ", Block({1, 2}), false, 0},
      {"a count with one byte off", Block({4, 3, 4, 4}), false, 0},
      {"a count of zero", Block({0}), false, 0},
      {"a count past the block", Block({17}), false, 0},
  };
  for (const Case& c : cases) {
    CngKey cng;
    ASSERT_TRUE(cng.ok());
    std::array<unsigned char, 16> iv = kIv;
    Bytes cipher(32);
    std::uint32_t produced = 0;
    Bytes message(32, 'm');
    std::copy(c.lastBlock.begin(), c.lastBlock.end(), message.begin() + 16);
    ASSERT_TRUE(SymmetricEncrypt(cng.key(), message.data(), 32, iv.data(), 16, cipher.data(), 32, produced, false));

    CngKey decrypting;
    ASSERT_TRUE(decrypting.ok());
    iv = kIv;
    Bytes plain(32, 0);
    produced = 0;
    EXPECT_EQ(SymmetricDecrypt(decrypting.key(), cipher.data(), 32, iv.data(), 16, plain.data(), 32, produced, true),
              c.passes)
        << c.name;
    if (!c.passes) continue;
    EXPECT_EQ(produced, 16 + c.kept) << c.name;
    EXPECT_TRUE(std::equal(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(produced), plain.begin()))
        << c.name;
    EXPECT_TRUE(std::equal(iv.begin(), iv.end(), cipher.end() - 16)) << c.name << ": the IV moves to the last block";
  }
}

}  // namespace
}  // namespace tavrin
