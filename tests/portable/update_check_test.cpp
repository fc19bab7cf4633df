// The update task's decisions: versions, the feed's offers, the installer's signature, and the
// order of one check (key, feed, offer, installer, signature, run), with a throwaway DSA key made
// here: the private half of the key built into the program exists only with the release manager.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "update/appcast.h"
#include "update/update_run.h"
#include "update/update_signature.h"
#include "update/version_order.h"

namespace tavrin {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string PublicPemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// A DSA key pair of its own, once per test binary (parameters take a moment to make).
struct ThrowawayKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string publicPem;
};

const ThrowawayKey& TestKey() {
  static const ThrowawayKey* made = [] {
    auto* out = new ThrowawayKey;
    EVP_PKEY* parameters = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    if (context != nullptr && EVP_PKEY_paramgen_init(context) == 1 &&
        EVP_PKEY_CTX_set_dsa_paramgen_bits(context, 2048) == 1) {
      EVP_PKEY_paramgen(context, &parameters);
    }
    EVP_PKEY_CTX_free(context);
    if (parameters == nullptr) return out;
    EVP_PKEY_CTX* keygen = EVP_PKEY_CTX_new_from_pkey(nullptr, parameters, nullptr);
    EVP_PKEY* key = nullptr;
    if (keygen != nullptr && EVP_PKEY_keygen_init(keygen) == 1) EVP_PKEY_keygen(keygen, &key);
    EVP_PKEY_CTX_free(keygen);
    EVP_PKEY_free(parameters);
    out->key.reset(key);
    if (key == nullptr) return out;
    out->publicPem = PublicPemOf(key);
    return out;
  }();
  return *made;
}

// As Sparkle's signing tools do: the DSA signature, with SHA-1, of the file's SHA-1 digest, base64.
std::string SignLikeTheReleaseTools(const Bytes& file, EVP_PKEY* key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_Digest(file.data(), file.size(), digest, &digestSize, EVP_sha1(), nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[256];
  std::size_t signatureSize = sizeof signature;
  const bool signed_ = EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                       EVP_DigestSign(context, signature, &signatureSize, digest, digestSize) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_) return "";
  unsigned char text[400];
  const int length = EVP_EncodeBlock(text, signature, static_cast<int>(signatureSize));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
}

TEST(ReleaseVersion, OrdersDottedNumbersAndNeverTakesOddTextForNewer) {
  struct Case {
    const char* offered;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.3.1", "1.3.0", true},      {"1.10.0", "1.9.9", true},      {"2", "1.99.99", true},
      {"1.3.0", "1.3.0", false},     {"1.3", "1.3.0", false},        {"1.3.0.1", "1.3", true},
      {"1.2.9", "1.3.0", false},     {"1.4.0-beta", "1.3.0", false}, {"", "1.3.0", false},
      {"1..4", "1.3.0", false},      {"1.4.", "1.3.0", false},       {" 1.4", "1.3.0", false},
      {"9999999.0", "1.3.0", false}, {"1.4.0", "junk", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNewerRelease(c.offered, c.current), c.newer) << c.offered << " over " << c.current;
}

TEST(Appcast, TakesTheLatestSignedEnclosureForThisPlatform) {
  struct Case {
    const char* name;
    std::string feed;
    std::optional<std::string> url;  // of the offer taken; none for no offer
  };
  const std::string head =
      R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)";
  const std::string tail = "</channel></rss>";
  const Case cases[] = {
      {"one item",
       head +
           R"(<item><title>1.4</title><enclosure url="https://e/1.4.exe" sparkle:version="1.4.0" sparkle:dsaSignature="MC0=" type="application/octet-stream"/></item>)" +
           tail,
       "https://e/1.4.exe"},
      {"the latest of several, in any order",
       head +
           R"(<item><enclosure url="https://e/1.4.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/></item><item><enclosure url="https://e/1.10.exe" sparkle:version="1.10.0" sparkle:dsaSignature="A="/></item><item><enclosure url="https://e/1.9.exe" sparkle:version="1.9.0" sparkle:dsaSignature="A="/></item>)" +
           tail,
       "https://e/1.10.exe"},
      {"the version as the item's element, entities decoded",
       head +
           "<item><sparkle:version>\n 1.5.0 </sparkle:version><enclosure url='https://e/a.exe?x=1&amp;y=2' "
           "sparkle:dsaSignature='A='></enclosure></item>" +
           tail,
       "https://e/a.exe?x=1&y=2"},
      {"an unsigned enclosure is never offered",
       head +
           R"(<item><enclosure url="https://e/2.0.exe" sparkle:version="2.0.0"/></item><item><enclosure url="https://e/1.4.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/></item>)" +
           tail,
       "https://e/1.4.exe"},
      {"another platform's enclosure is passed over",
       head +
           R"(<item><enclosure sparkle:os="macos" url="https://e/mac.dmg" sparkle:version="1.4.0" sparkle:dsaSignature="A="/><enclosure sparkle:os="windows-x86" url="https://e/x86.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/><enclosure sparkle:os="windows-x64" url="https://e/x64.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/></item>)" +
           tail,
       "https://e/x64.exe"},
      {"a version that is not dotted numbers",
       head +
           R"(<item><enclosure url="https://e/b.exe" sparkle:version="1.4.0-beta" sparkle:dsaSignature="A="/></item>)" +
           tail,
       std::nullopt},
      {"an unknown entity spoils the value",
       head +
           R"(<item><enclosure url="https://e/&ext;.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/></item>)" +
           tail,
       std::nullopt},
      {"a url inside another attribute's value is not the url",
       head +
           R"(<item><enclosure title=' url="https://evil/x.exe"' url="https://e/real.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/></item>)" +
           tail,
       "https://e/real.exe"},
      {"a look-alike attribute is not the url",
       head + R"(<item><enclosure xurl="https://e/x.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/></item>)" +
           tail,
       std::nullopt},
      {"an unclosed item",
       head + R"(<item><enclosure url="https://e/u.exe" sparkle:version="1.4.0" sparkle:dsaSignature="A="/>)",
       std::nullopt},
      {"no feed at all", "<html>not found</html>", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<UpdateOffer> offer = LatestOffer(c.feed, FeedPlatform{"x64"});
    ASSERT_EQ(offer.has_value(), c.url.has_value()) << c.name;
    if (offer) {
      EXPECT_EQ(offer->url, *c.url) << c.name;
    }
  }
}

TEST(UpdateSigningKey, TheBuiltInKeyLoadsAndOnlyADsaPublicKeyDoes) {
  EXPECT_TRUE(UpdateSigningKey::FromPem(kUpdateDsaPublicKeyPem).has_value());
  const std::string pem = kUpdateDsaPublicKeyPem;
  std::string damaged = pem;
  damaged[pem.find('\n') + 10] ^= 0x01;
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  const std::string rsaPem = PublicPemOf(rsa);
  EVP_PKEY_free(rsa);
  for (const std::string& bad :
       {std::string(), std::string("not a key"), damaged, pem.substr(0, pem.size() / 2), rsaPem})
    EXPECT_FALSE(UpdateSigningKey::FromPem(bad).has_value()) << bad;
}

TEST(UpdateSigningKey, AcceptsOnlyTheSignedBytesUnderTheirKey) {
  const ThrowawayKey& key = TestKey();
  ASSERT_NE(key.key, nullptr);
  const auto verifier = UpdateSigningKey::FromPem(key.publicPem);
  ASSERT_TRUE(verifier.has_value());
  const Bytes installer = BytesOf("MZ an installer of ours");
  const std::string signature = SignLikeTheReleaseTools(installer, key.key.get());
  ASSERT_FALSE(signature.empty());
  Bytes tampered = installer;
  tampered[5] ^= 0x20;
  std::string flipped = signature;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const auto builtIn = UpdateSigningKey::FromPem(kUpdateDsaPublicKeyPem);
  ASSERT_TRUE(builtIn.has_value());
  struct Case {
    const char* name;
    const UpdateSigningKey& key;
    Bytes file;
    std::string signature;
    bool verifies;
  };
  const Case cases[] = {
      {"good", *verifier, installer, signature, true},
      {"good, the signature wrapped over lines", *verifier, installer,
       signature.substr(0, 20) + "\n" + signature.substr(20), true},
      {"tampered installer", *verifier, tampered, signature, false},
      {"unsigned", *verifier, installer, "", false},
      {"damaged signature", *verifier, installer, flipped, false},
      {"not base64", *verifier, installer, "!!!!", false},
      {"signature of the digest taken once more, as the file", *verifier, installer,
       SignLikeTheReleaseTools(BytesOf("x"), key.key.get()), false},
      {"another key", *builtIn, installer, signature, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key.Verifies(c.file, c.signature), c.verifies) << c.name;
}

// The feed and installers a test serves, and each address asked for.
class ServedFiles final : public UpdateSource {
 public:
  std::map<std::string, Bytes> files;
  std::vector<std::string> asked;

  bool Fetch(const std::string& url, std::size_t limit, Bytes& body) override {
    asked.push_back(url);
    const auto found = files.find(url);
    if (found == files.end() || found->second.size() > limit) return false;
    body = found->second;
    return true;
  }
};

class RecordedLaunches final : public InstallerLauncher {
 public:
  std::vector<Bytes> ran;
  bool succeeds = true;

  bool RunSilently(std::span<const std::uint8_t> installer) override {
    ran.emplace_back(installer.begin(), installer.end());
    return succeeds;
  }
};

TEST(UpdateCheck, RunsAnInstallerOnlyWhenItsSignatureChecksOut) {
  const ThrowawayKey& key = TestKey();
  ASSERT_NE(key.key, nullptr);
  const std::string feedUrl = "https://updates.example/windows_module_appcast.xml";
  const Bytes installer = BytesOf("MZ Tavrin 1.4.0 setup");
  const std::string good = SignLikeTheReleaseTools(installer, key.key.get());
  Bytes tampered = installer;
  tampered.back() ^= 0x01;
  auto feedOffering = [](const std::string& version, const std::string& url, const std::string& signature) {
    std::string enclosure = "<enclosure url=\"" + url + "\" sparkle:version=\"" + version + "\"";
    if (!signature.empty()) enclosure += " sparkle:dsaSignature=\"" + signature + "\"";
    return BytesOf("<rss><channel><item>" + enclosure + " /></item></channel></rss>");
  };
  const std::string exe = "https://updates.example/Tavrin-1.4.0-setup.exe";
  struct Case {
    const char* name;
    std::string keyPem;
    std::map<std::string, Bytes> files;
    UpdateOutcome outcome;
    std::vector<std::string> asked;
    bool ran;
    bool launchSucceeds = true;
  };
  const Case cases[] = {
      {"signed and newer",
       key.publicPem,
       {{feedUrl, feedOffering("1.4.0", exe, good)}, {exe, installer}},
       UpdateOutcome::Installed,
       {feedUrl, exe},
       true},
      {"the installer fails",
       key.publicPem,
       {{feedUrl, feedOffering("1.4.0", exe, good)}, {exe, installer}},
       UpdateOutcome::InstallerFailed,
       {feedUrl, exe},
       true,
       false},
      {"tampered",
       key.publicPem,
       {{feedUrl, feedOffering("1.4.0", exe, good)}, {exe, tampered}},
       UpdateOutcome::SignatureRefused,
       {feedUrl, exe},
       false},
      {"unsigned",
       key.publicPem,
       {{feedUrl, feedOffering("1.4.0", exe, "")}, {exe, installer}},
       UpdateOutcome::UpToDate,
       {feedUrl},
       false},
      {"a key that does not load: no check at all",
       "-----BEGIN PUBLIC KEY-----\n",
       {{feedUrl, feedOffering("1.4.0", exe, good)}, {exe, installer}},
       UpdateOutcome::KeyRefused,
       {},
       false},
      {"the same version",
       key.publicPem,
       {{feedUrl, feedOffering("1.3.0", exe, good)}, {exe, installer}},
       UpdateOutcome::UpToDate,
       {feedUrl},
       false},
      {"an older version, signed",
       key.publicPem,
       {{feedUrl, feedOffering("1.2.0", exe, good)}, {exe, installer}},
       UpdateOutcome::UpToDate,
       {feedUrl},
       false},
      {"an installer over plain HTTP",
       key.publicPem,
       {{feedUrl, feedOffering("1.4.0", "http://updates.example/a.exe", good)},
        {"http://updates.example/a.exe", installer}},
       UpdateOutcome::InsecureAddress,
       {feedUrl},
       false},
      {"no feed", key.publicPem, {}, UpdateOutcome::FeedUnreachable, {feedUrl}, false},
      {"no installer",
       key.publicPem,
       {{feedUrl, feedOffering("1.4.0", exe, good)}},
       UpdateOutcome::InstallerUnreachable,
       {feedUrl, exe},
       false},
  };
  for (const Case& c : cases) {
    ServedFiles source;
    source.files = c.files;
    RecordedLaunches launcher;
    launcher.succeeds = c.launchSucceeds;
    const UpdateCheckSetup setup{feedUrl, "1.3.0", c.keyPem, FeedPlatform{"x64"}};
    EXPECT_EQ(RunUpdateCheck(setup, source, launcher), c.outcome) << c.name;
    EXPECT_EQ(source.asked, c.asked) << c.name;
    EXPECT_EQ(launcher.ran.size(), c.ran ? 1u : 0u) << c.name;
    if (c.ran && !launcher.ran.empty()) {
      EXPECT_EQ(launcher.ran.front(), installer) << c.name;
    }
  }
}

TEST(UpdateCheck, AFeedOverPlainHttpIsNeverAskedFor) {
  ServedFiles source;
  RecordedLaunches launcher;
  const UpdateCheckSetup setup{"http://updates.example/feed.xml", "1.3.0", kUpdateDsaPublicKeyPem, FeedPlatform{"x64"}};
  EXPECT_EQ(RunUpdateCheck(setup, source, launcher), UpdateOutcome::InsecureAddress);
  EXPECT_TRUE(source.asked.empty());
}

}  // namespace
}  // namespace tavrin
