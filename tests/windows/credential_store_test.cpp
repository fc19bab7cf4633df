// The credential store on real Win32 files and CNG: records held without sharing while they are
// read, replaced by renames once closed, and IV names made as shlwapi makes them.
#include <windows.h>
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "store/credential_store.h"
#include "store/store_condition.h"
#include "support/store_paths.h"
#include "support/temp_folder.h"
#include "support/utf16le.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::Le;
using testing::ReadWholeFile;
using testing::WriteWholeFile;
using Key = std::array<unsigned char, 32>;

WideString Wide(const fs::path& path) {
  const std::wstring text = path.wstring();
  return WideString(text.begin(), text.end());
}

Key MakeKey(unsigned char seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(seed * 7 + i);
  return key;
}

class WindowsStore : public ::testing::Test {
 protected:
  WindowsStore() : folder(root.path() / "Tavrin Credentials") {}

  // The folder's names, a tag file as "tag of" the record it names.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("tag-")) {
        const std::string text = ReadWholeFile(entry.path());
        name = "tag of " + text.substr(0, text.find('\n'));
      }
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempFolder root;
  fs::path folder;
  Logger log{"tcp", 2};
};

TEST_F(WindowsStore, AddChangeAndRemoveGoThroughRealFiles) {
  CredentialStore store(Wide(folder));
  ASSERT_EQ(store.ComputerId().size(), 6u);
  ASSERT_TRUE(store.AddAccount(log, MakeKey(1), Le(u"alice"), Le(u"first")));
  ASSERT_TRUE(store.AddAccount(log, MakeKey(1), Le(u"bob"), Le(u"second")));
  ASSERT_TRUE(store.AddAccount(log, MakeKey(2), Le(u"carol"), Le(u"third")));
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"0.crypt", "0_IV", "1.crypt", "1_IV", "id", "tag of 0.crypt", "tag of 1.crypt"}));

  // The record on disk is plain AES-256-CBC under the phone's key and the IV beside it.
  const std::string cipher = ReadWholeFile(folder / "0.crypt");
  const std::string iv = ReadWholeFile(folder / "0_IV");
  ASSERT_EQ(iv.size(), 16u);
  std::vector<unsigned char> plain(cipher.size() + 16);
  int n = 0;
  int m = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const Key key = MakeKey(1);
  ASSERT_EQ(EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(),
                               reinterpret_cast<const unsigned char*>(iv.data())),
            1);
  ASSERT_EQ(EVP_DecryptUpdate(context, plain.data(), &n, reinterpret_cast<const unsigned char*>(cipher.data()),
                              static_cast<int>(cipher.size())),
            1);
  ASSERT_EQ(EVP_DecryptFinal_ex(context, plain.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(context);
  plain.resize(static_cast<std::size_t>(n + m));
  EXPECT_EQ(DecodeUtf16Le(plain), u"alice\nfirst\nbob\nsecond\n");

  ASSERT_TRUE(store.ChangeAccount(log, MakeKey(1), Le(u"bob"), {}, Le(u"changed")));
  SecretBytes text;
  ASSERT_TRUE(store.FindRecord(log, MakeKey(1), text));
  EXPECT_EQ(DecodeUtf16Le({text.data(), text.size()}), u"alice\nfirst\nbob\nchanged\n");

  ASSERT_TRUE(store.RemoveAccount(log, MakeKey(2), Le(u"carol")));
  EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id", "tag of 0.crypt"}))
      << "the last account takes its files";
  EXPECT_EQ(CredentialStore(Wide(folder)).ComputerId(), store.ComputerId());
}

TEST_F(WindowsStore, ARecordHeldOpenElsewhereCountsAsTaken) {
  CredentialStore store(Wide(folder));
  ASSERT_TRUE(store.AddAccount(log, MakeKey(1), Le(u"alice"), Le(u"first")));
  const HANDLE held = CreateFileW((folder / "0.crypt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SecretBytes text;
  EXPECT_FALSE(store.FindRecord(log, MakeKey(1), text)) << "a file in use is passed over";
  EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id", "tag of 0.crypt"})) << "its tag stays";
  EXPECT_EQ(CredentialStorePaths::FirstFreeIndex(store, log), std::optional<std::size_t>(1));
  CloseHandle(held);
  EXPECT_TRUE(store.FindRecord(log, MakeKey(1), text));
}

TEST_F(WindowsStore, RecoveryFinishesAMarkedWriteWithRealRenames) {
  std::string oldRecord;
  std::string newRecord;
  std::string newIv;
  {
    CredentialStore store(Wide(folder));
    ASSERT_TRUE(store.AddAccount(log, MakeKey(1), Le(u"alice"), Le(u"first")));
    oldRecord = ReadWholeFile(folder / "0.crypt");
    ASSERT_TRUE(store.ChangeAccount(log, MakeKey(1), Le(u"alice"), {}, Le(u"changed")));
    newRecord = ReadWholeFile(folder / "0.crypt");
    newIv = ReadWholeFile(folder / "0_IV");
  }
  // As a process killed between the renames of the IV and the record left the folder; with an
  // empty record an earlier version left, and the draft of another write.
  WriteWholeFile(folder / "0.crypt", oldRecord);
  WriteWholeFile(folder / "write-t.record", newRecord);
  WriteWholeFile(folder / "write-t.marker", "0.crypt\n" + std::to_string(newRecord.size()) + "\n");
  WriteWholeFile(folder / "write-u.iv", newIv);
  WriteWholeFile(folder / "1.crypt", "");
  WriteWholeFile(folder / "1_IV", newIv);

  CredentialStore store(Wide(folder));
  SecretBytes text;
  ASSERT_TRUE(store.FindRecord(log, MakeKey(1), text));
  EXPECT_EQ(DecodeUtf16Le({text.data(), text.size()}), u"alice\nchanged\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id", "tag of 0.crypt"}));
  EXPECT_FALSE(store.FindRecord(log, MakeKey(2), text));
}

class IvNames : public WindowsStore, public ::testing::WithParamInterface<const char*> {};

TEST_P(IvNames, DropTheExtensionAsPathRemoveExtensionWDoes) {
  CredentialStore store(Wide(folder));
  const std::string name = GetParam();
  WriteWholeFile(folder / name, "");
  FileHandle record = OpenFile(Wide(folder / name), FileAccess::Read, FileDisposition::OpenExisting);
  ASSERT_TRUE(record.IsValid());

  wchar_t expected[MAX_PATH] = {};
  const std::wstring wideName = fs::path(name).wstring();
  std::copy(wideName.begin(), wideName.end(), expected);
  PathRemoveExtensionW(expected);
  EXPECT_EQ(CredentialStorePaths::IvFilePath(store, record), Wide(folder) + u"\\" + Wide(fs::path(expected)) + u"_IV");
}

INSTANTIATE_TEST_SUITE_P(Names, IvNames,
                         ::testing::Values("0.crypt", "3.crypt.old", "a b.crypt", "x.crypt old", "two..dots.crypt",
                                           "no-extension", ".crypt"));

// The check before each account command, on Win32 files: a folder that serves leaves no probe
// behind; a file in the folder's place, no folder at all and a folder in the id file's place do
// not serve. A read-only folder cannot be shown under Wine, which runs as root here and keeps no
// access list: CreateFileW's CREATE_NEW failing in it takes the same path as the folder missing.
TEST_F(WindowsStore, TheFolderIsCheckedOnRealFiles) {
  { CredentialStore made(Wide(folder)); }
  const std::vector<std::string> files = Files();
  StoreCondition condition = InspectStoreFolder(Wide(folder));
  EXPECT_TRUE(condition.Usable());
  EXPECT_EQ(Files(), files) << "no probe is left behind";

  fs::rename(folder / "id", folder / "id.aside");
  fs::create_directory(folder / "id");
  EXPECT_EQ(InspectStoreFolder(Wide(folder)).fault, StoreFault::NoIdentity);
  fs::remove(folder / "id");
  fs::rename(folder / "id.aside", folder / "id");

  const fs::path aside = root.path() / "aside";
  fs::rename(folder, aside);
  EXPECT_EQ(InspectStoreFolder(Wide(folder)).fault, StoreFault::FolderMissing);
  WriteWholeFile(folder, "not a folder");
  condition = InspectStoreFolder(Wide(folder));
  EXPECT_EQ(condition.fault, StoreFault::NotAFolder);
  EXPECT_NE(StoreProblemText(condition, Wide(folder)).find("is not a folder that can be listed"), std::string::npos);
  fs::remove(folder);
  fs::rename(aside, folder);
  EXPECT_TRUE(InspectStoreFolder(Wide(folder)).Usable());
}

}  // namespace
}  // namespace tavrin
