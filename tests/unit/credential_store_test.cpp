#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <latch>
#include <regex>
#include <thread>

#include "store/credential_store.h"
#include "store/cryptographer.h"
#include "support/command_line.h"
#include "support/data_folder.h"
#include "support/file_faults.h"
#include "support/store_paths.h"
#include "support/test_keys.h"
#include "support/utf16le.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::Le;
using testing::ReadWholeFile;
using testing::WidePath;
using testing::WriteWholeFile;
using Key = testing::KeyBytes;
using testing::MakeKey;

std::vector<unsigned char> Encrypt(const std::u16string& text, const Key& key, std::array<unsigned char, 16>& iv) {
  std::vector<unsigned char> plain = testing::Le(text).bytes;
  std::vector<unsigned char> cipher(CCryptographer::CipherCapacity(plain.size()));
  std::size_t length = plain.size();
  CCryptographer cryptographer;
  EXPECT_TRUE(cryptographer.Process(true, plain.data(), cipher.data(), length, key.data(), nullptr));
  cipher.resize(length);
  iv = cryptographer.InitialIv();
  return cipher;
}

std::string AsString(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every listing of a folder fails while it lives: what a lookup finds then, it found without one.
struct NoListing : testing::ScopedFileFaults {
  NoListing() { Arm(FileFault{FileStep::List, "", 5, 0, kEveryCall}); }
};

class CredentialStoreTest : public ::testing::Test {
 protected:
  CredentialStoreTest() : folder(data.root() / "Tavrin Credentials") {}

  std::unique_ptr<CredentialStore> Open() { return std::make_unique<CredentialStore>(WidePath(folder)); }
  CredentialStore& Store() {
    if (!store) store = Open();
    return *store;
  }

  // A record file written by hand, as an earlier version or another key left it.
  void PlantRecord(const std::string& name, const std::string& ivName, const Key& key, const std::u16string& text) {
    std::array<unsigned char, 16> iv{};
    const auto cipher = Encrypt(text, key, iv);
    WriteWholeFile(folder / name, AsString(cipher));
    WriteWholeFile(folder / ivName, std::string(iv.begin(), iv.end()));
  }

  std::u16string Text(const Key& key) {
    SecretBytes text;
    if (!Store().FindRecord(tcp, key, text)) return u"<none>";
    return DecodeUtf16Le({text.data(), text.size()});
  }

  // The folder's names but the tag files, which TaggedRecords shows.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("tag-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The record each tag file names, marked "(stale)" when its IV is not the record's now.
  std::vector<std::string> TaggedRecords() const {
    std::vector<std::string> records;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.path().filename().string().starts_with("tag-")) continue;
      const std::string text = ReadWholeFile(entry.path());
      const std::string record = text.substr(0, text.find('\n'));
      const std::string iv = ReadWholeFile(folder / (record.substr(0, record.find_last_of('.')) + "_IV"));
      records.push_back(record + (text.substr(record.size() + 1, 32) == Hex(iv) ? "" : " (stale)"));
    }
    std::sort(records.begin(), records.end());
    return records;
  }

  std::vector<std::string> TagFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("tag-")) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
    return out;
  }

  testing::ScopedDataFolder data;
  fs::path folder;
  Logger tcp{"tcp", 2};
  std::unique_ptr<CredentialStore> store;
};

TEST_F(CredentialStoreTest, MakesAnOwnerOnlyFolderAndASixDigitIdThatLasts) {
  const std::string id = Store().ComputerId();
  ASSERT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{5}"))) << id;
  EXPECT_EQ(ReadWholeFile(folder / "id"), id) << "six bytes, no terminator, no line end";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(Open()->ComputerId(), id);
}

TEST_F(CredentialStoreTest, AnIdFileOfFiveBytesGivesNoIdAndStays) {
  fs::create_directory(folder);
  WriteWholeFile(folder / "id", "12345");
  EXPECT_EQ(Store().ComputerId(), "");
  EXPECT_EQ(ReadWholeFile(folder / "id"), "12345");
  WriteWholeFile(folder / "id", std::string("ab\0def-more", 11));
  EXPECT_EQ(Open()->ComputerId(), "ab") << "whatever six bytes the file holds, read as text";
}

TEST_F(CredentialStoreTest, AnIdThatCouldNotBeWrittenIsDrawnAgainNextTime) {
  {
    testing::ScopedFileFaults faults;
    faults.Arm(FileFault{FileStep::Write, "/id", 28});
    EXPECT_EQ(Store().ComputerId(), "");
    EXPECT_FALSE(fs::exists(folder / "id")) << "a short id file would be kept forever";
  }
  EXPECT_EQ(Open()->ComputerId().size(), 6u);
}

TEST_F(CredentialStoreTest, NewRecordTakesTheFirstFreeIndexAndLogsItOnTheCallersChannel) {
  Store();
  PlantRecord("0.crypt", "0_IV", MakeKey(10), u"a\np\n");
  PlantRecord("2.crypt", "2_IV", MakeKey(12), u"b\np\n");
  ASSERT_TRUE(Store().AddAccount(Logger("bt", 4), MakeKey(1), Le(u"alice"), Le(u"pw")));
  EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "1.crypt", "1_IV", "2.crypt", "2_IV", "id"}));
  EXPECT_EQ(TaggedRecords(), (std::vector<std::string>{"1.crypt"})) << "the planted records are other keys'";
  EXPECT_EQ(ReadWholeFile(folder / "1_IV").size(), 16u);
  EXPECT_EQ(Text(MakeKey(1)), u"alice\npw\n");
  EXPECT_NE(data.Log("bt").find("1 found as the first available file index"), std::string::npos);
  EXPECT_EQ(data.Log("tcp").find("found as the first available file index"), std::string::npos);
}

TEST_F(CredentialStoreTest, ARecordNamedWithMoreAfterCryptIsTriedWithItsOwnIvFile) {
  Store();
  PlantRecord("3.crypt.old", "3.crypt_IV", MakeKey(3), u"old\npw\n");
  EXPECT_EQ(Text(MakeKey(3)), u"old\npw\n");
  ASSERT_TRUE(Store().ChangeAccount(tcp, MakeKey(3), Le(u"old"), Le(u"new"), {}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"3.crypt.old", "3.crypt_IV", "id"}));
  EXPECT_EQ(Text(MakeKey(3)), u"new\npw\n");
}

TEST_F(CredentialStoreTest, AnEmptyRecordMatchesNoKeyAndRecoveryRemovesIt) {
  // As a crash of an earlier version between creating a record and writing it left them: 0.crypt
  // beside its IV, and 1.crypt whose IV name another record ("1.crypt-x") uses too.
  fs::create_directories(folder);
  WriteWholeFile(folder / "0.crypt", "");
  WriteWholeFile(folder / "0_IV", std::string(16, '\x11'));
  WriteWholeFile(folder / "1.crypt", "");
  PlantRecord("1.crypt-x", "1_IV", MakeKey(5), u"erin\npw\n");
  SecretBytes text;
  EXPECT_FALSE(Store().FindRecord(tcp, MakeKey(1), text)) << "a key that never registered";
  EXPECT_EQ(Text(MakeKey(5)), u"erin\npw\n") << "the record listed after the empty one";
  EXPECT_EQ(Files(), (std::vector<std::string>{"1.crypt-x", "1_IV", "id"}));
  EXPECT_NE(data.Log("tcp").find("Removed the empty record file "), std::string::npos);
  ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(1), Le(u"alice"), Le(u"pw")));
  EXPECT_EQ(Text(MakeKey(1)), u"alice\npw\n");
}

TEST_F(CredentialStoreTest, RecoveryFinishesAMarkedWriteAndRemovesEveryOtherFileOfAWrite) {
  const Key key = MakeKey(1);
  ASSERT_TRUE(Open()->AddAccount(tcp, key, Le(u"alice"), Le(u"pw")));
  std::array<unsigned char, 16> iv{};
  const std::string cipher = AsString(Encrypt(u"alice\nnew\n", key, iv));
  // A write cut off after its marker and its IV's rename; another cut off before its marker; a
  // marker that names no record of the store.
  const std::string tag = "write-0f8fad5b-d9cb-469f-a165-70867728950e";
  WriteWholeFile(folder / "0_IV", std::string(iv.begin(), iv.end()));
  WriteWholeFile(folder / (tag + ".record"), cipher);
  WriteWholeFile(folder / (tag + ".marker"), "0.crypt\n" + std::to_string(cipher.size()) + "\n");
  for (const char* name : {"write-1.record", "write-1.iv", "write-1.marker-draft"}) {
    WriteWholeFile(folder / name, "x");
  }
  WriteWholeFile(folder / "write-2.marker", "../0.crypt\n16\n");
  WriteWholeFile(folder / "write-2.record", std::string(16, 'y'));
  EXPECT_EQ(Text(key), u"alice\nnew\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id"}));
  EXPECT_NE(data.Log("tcp").find("Completed the interrupted replacement of "), std::string::npos);
}

TEST_F(CredentialStoreTest, ARegisterBeyondTheRecordCapFailsWhileExistingPhonesKeepWorking) {
  CredentialStore capped(WidePath(folder), 3);
  for (unsigned seed = 0; seed < 3; ++seed) ASSERT_TRUE(capped.AddAccount(tcp, MakeKey(seed), Le(u"a"), Le(u"p")));
  EXPECT_FALSE(capped.AddAccount(tcp, MakeKey(9), Le(u"a"), Le(u"p")));
  EXPECT_NE(data.Log("tcp").find("No new record: the store holds 3 record files"), std::string::npos);
  EXPECT_TRUE(capped.AddAccount(tcp, MakeKey(1), Le(u"b"), Le(u"p")));
  EXPECT_TRUE(capped.ChangeAccount(tcp, MakeKey(1), Le(u"b"), {}, Le(u"q")));
  EXPECT_TRUE(capped.RemoveAccount(tcp, MakeKey(1), Le(u"a")));
  SecretBytes text;
  EXPECT_TRUE(capped.FindRecord(tcp, MakeKey(1), text));
  EXPECT_TRUE(capped.DeleteRecord(tcp, MakeKey(2)));
  EXPECT_TRUE(capped.AddAccount(tcp, MakeKey(9), Le(u"a"), Le(u"p"))) << "a deleted record makes room";
  EXPECT_EQ(kMaxRecords, 256u);
}

TEST_F(CredentialStoreTest, PairsKeepTheirPlacesThroughAddChangeAndRemove) {
  const Key key = MakeKey(1);
  for (const char16_t* name : {u"one", u"two", u"three"}) ASSERT_TRUE(Store().AddAccount(tcp, key, Le(name), Le(u"p")));
  EXPECT_EQ(Text(key), u"one\np\ntwo\np\nthree\np\n");
  ASSERT_TRUE(Store().ChangeAccount(tcp, key, Le(u"two"), {}, Le(u"secret")));
  EXPECT_EQ(Text(key), u"one\np\ntwo\nsecret\nthree\np\n");
  ASSERT_TRUE(Store().RemoveAccount(tcp, key, Le(u"one")));
  EXPECT_EQ(Text(key), u"two\nsecret\nthree\np\n");

  EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u"two"), Le(u"again"))) << "a name is in a record once";
  EXPECT_FALSE(Store().ChangeAccount(tcp, key, Le(u"four"), Le(u"x"), {}));
  EXPECT_FALSE(Store().RemoveAccount(tcp, key, Le(u"four")));
  EXPECT_FALSE(Store().ChangeAccount(tcp, MakeKey(2), Le(u"two"), Le(u"x"), {})) << "another key has no record";
  EXPECT_EQ(Text(key), u"two\nsecret\nthree\np\n");
}

TEST_F(CredentialStoreTest, RemovingTheLastAccountDeletesBothFilesAndFreesTheIndex) {
  const Key key = MakeKey(1);
  ASSERT_TRUE(Store().AddAccount(tcp, key, Le(u"alice"), Le(u"pw")));
  ASSERT_TRUE(Store().RemoveAccount(tcp, key, Le(u"alice")));
  EXPECT_EQ(Files(), (std::vector<std::string>{"id"}));
  SecretBytes text;
  EXPECT_FALSE(Store().FindRecord(tcp, key, text));

  // An IV file left without its record is replaced when a new record takes the index.
  WriteWholeFile(folder / "0_IV", std::string(16, 'x'));
  ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(2), Le(u"bob"), Le(u"pw")));
  EXPECT_NE(ReadWholeFile(folder / "0_IV"), std::string(16, 'x'));
  EXPECT_EQ(Text(MakeKey(2)), u"bob\npw\n");

  EXPECT_TRUE(Store().DeleteRecord(tcp, MakeKey(2)));
  EXPECT_TRUE(Store().DeleteRecord(tcp, MakeKey(2))) << "no record to delete is no failure";
  EXPECT_EQ(Files(), (std::vector<std::string>{"id"}));
}

TEST_F(CredentialStoreTest, TwoKeysKeepTwoRecordsEvenForOneAccountName) {
  ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(1), Le(u"alice"), Le(u"one")));
  ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(2), Le(u"alice"), Le(u"two")));
  EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "1.crypt", "1_IV", "id"}));
  EXPECT_EQ(Text(MakeKey(1)), u"alice\none\n");
  EXPECT_EQ(Text(MakeKey(2)), u"alice\ntwo\n");
}

TEST_F(CredentialStoreTest, AKeyFoundOnceIsFoundAgainWithoutAListing) {
  Store();
  PlantRecord("0.crypt", "0_IV", MakeKey(1), u"alice\npw\n");
  PlantRecord("1.crypt", "1_IV", MakeKey(2), u"bob\npw\n");
  EXPECT_EQ(Text(MakeKey(2)), u"bob\npw\n") << "found by a scan";
  ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(3), Le(u"carol"), Le(u"pw")));

  NoListing noListing;
  EXPECT_EQ(Text(MakeKey(2)), u"bob\npw\n");
  EXPECT_EQ(Text(MakeKey(3)), u"carol\npw\n") << "a new record is known from its write";
  ASSERT_TRUE(Store().ChangeAccount(tcp, MakeKey(2), Le(u"bob"), {}, Le(u"new")));
  EXPECT_EQ(Text(MakeKey(2)), u"bob\nnew\n") << "a write keeps the record's name";
  EXPECT_EQ(FiredFileFaults(), 0);
  EXPECT_EQ(Text(MakeKey(1)), u"alice\npw\n") << "an untagged record, known from the first listing";
  EXPECT_EQ(FiredFileFaults(), 0);
  SecretBytes text;
  EXPECT_TRUE(Open()->FindRecord(tcp, MakeKey(2), text)) << "another store (process) finds it by its tag file";
  EXPECT_GT(FiredFileFaults(), 0) << "whose recovery could not list the folder";
}

TEST_F(CredentialStoreTest, ARememberedRecordThatChangedGivesWayToAScan) {
  // Key 1's record was 0.crypt when the store last found it; then that file changed behind the
  // store's back, and the key's record (with a new text) is now 5.crypt, or nowhere.
  const Key key = MakeKey(1);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool elsewhere;
  };
  const auto removeBoth = [&] {
    fs::remove(folder / "0.crypt");
    fs::remove(folder / "0_IV");
  };
  const std::vector<Case> cases = {
      {"record and IV removed", removeBoth, true},
      {"replaced by another key's record", [&] { PlantRecord("0.crypt", "0_IV", MakeKey(2), u"bob\npw\n"); }, true},
      {"emptied", [&] { WriteWholeFile(folder / "0.crypt", ""); }, true},
      {"cut to a length no ciphertext has",
       [&] { WriteWholeFile(folder / "0.crypt", ReadWholeFile(folder / "0.crypt").substr(0, 20)); }, true},
      {"its IV removed", [&] { fs::remove(folder / "0_IV"); }, true},
      {"its IV cut short", [&] { WriteWholeFile(folder / "0_IV", ReadWholeFile(folder / "0_IV").substr(0, 15)); },
       true},
      {"record and IV removed, no other record", removeBoth, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset();
    fs::remove_all(folder);
    Store();
    PlantRecord("0.crypt", "0_IV", key, u"alice\npw\n");
    ASSERT_EQ(Text(key), u"alice\npw\n");
    c.change();
    if (c.elsewhere) PlantRecord("5.crypt", "5_IV", key, u"alice\nnew\n");
    EXPECT_EQ(Text(key), c.elsewhere ? u"alice\nnew\n" : u"<none>");
    if (!c.elsewhere) continue;
    NoListing noListing;
    EXPECT_EQ(Text(key), u"alice\nnew\n") << "what the scan found is remembered";
    EXPECT_EQ(FiredFileFaults(), 0);
  }
}

TEST_F(CredentialStoreTest, ADeletedRecordIsForgottenAndItsKeyRegistersAnew) {
  struct Case {
    const char* name;
    std::function<bool()> remove;
  };
  const std::vector<Case> cases = {
      {"DeleteRecord", [&] { return Store().DeleteRecord(tcp, MakeKey(1)); }},
      {"RemoveAccount of its only account", [&] { return Store().RemoveAccount(tcp, MakeKey(1), Le(u"alice")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset();
    fs::remove_all(folder);
    ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(1), Le(u"alice"), Le(u"pw")));
    ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(2), Le(u"bob"), Le(u"pw")));
    ASSERT_EQ(Text(MakeKey(1)), u"alice\npw\n");
    ASSERT_TRUE(c.remove());
    EXPECT_EQ(Text(MakeKey(1)), u"<none>");
    // Another phone's record takes the freed name 0.crypt.
    ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(3), Le(u"carol"), Le(u"pw")));
    EXPECT_EQ(Text(MakeKey(1)), u"<none>");
    ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(1), Le(u"alice"), Le(u"again")));
    EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "1.crypt", "1_IV", "2.crypt", "2_IV", "id"}));
    EXPECT_EQ(TaggedRecords(), (std::vector<std::string>{"0.crypt", "1.crypt", "2.crypt"})) << "the deleted tag went";

    NoListing noListing;
    EXPECT_EQ(Text(MakeKey(1)), u"alice\nagain\n");
    EXPECT_EQ(Text(MakeKey(2)), u"bob\npw\n");
    EXPECT_EQ(Text(MakeKey(3)), u"carol\npw\n");
    EXPECT_EQ(FiredFileFaults(), 0);
  }
}

TEST_F(CredentialStoreTest, TheStoreRemembersAtMostItsRecordCap) {
  CredentialStore capped(WidePath(folder), 2);
  for (unsigned seed = 0; seed < 3; ++seed) {
    PlantRecord(std::to_string(seed) + ".crypt", std::to_string(seed) + "_IV", MakeKey(seed), u"a\np\n");
  }
  SecretBytes text;
  for (unsigned seed = 0; seed < 3; ++seed) ASSERT_TRUE(capped.FindRecord(tcp, MakeKey(seed), text));
  // Without a listing and the tag files, only what is remembered answers.
  NoListing noListing;
  noListing.Arm(FileFault{FileStep::Open, "/tag-", 5, 0, kEveryCall});
  EXPECT_TRUE(capped.FindRecord(tcp, MakeKey(2), text));
  EXPECT_FALSE(capped.FindRecord(tcp, MakeKey(0), text)) << "the third key cleared what was remembered";
  EXPECT_FALSE(capped.FindRecord(tcp, MakeKey(1), text));
}

TEST_F(CredentialStoreTest, RefusesWhatARecordCannotHoldFaithfully) {
  const Key key = MakeKey(1);
  const std::vector<unsigned char> odd = {'a', 0, 'b'};
  const ByteView oddView(odd.data(), odd.size());
  EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u""), Le(u"pw")));
  EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u"alice"), Le(u"")));
  EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u"al\nice"), Le(u"pw")));
  EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u"alice"), Le(u"p\nw")));
  EXPECT_FALSE(Store().AddAccount(tcp, key, oddView, Le(u"pw")));
  EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u"alice"), oddView));
  EXPECT_EQ(Files(), (std::vector<std::string>{"id"}));

  ASSERT_TRUE(Store().AddAccount(tcp, key, Le(u"alice"), Le(u"pw")));
  EXPECT_FALSE(Store().ChangeAccount(tcp, key, Le(u"alice"), Le(u"a\nb"), {}));
  EXPECT_FALSE(Store().ChangeAccount(tcp, key, Le(u"alice"), {}, oddView));
  EXPECT_EQ(Text(key), u"alice\npw\n");
}

TEST_F(CredentialStoreTest, ARecordHoldsAtMostAHundredAccounts) {
  const Key key = MakeKey(1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(
        Store().AddAccount(tcp, key, Le(u"user" + std::u16string(1, static_cast<char16_t>(0x100 + i))), Le(u"p")));
  }
  EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u"one too many"), Le(u"p")));
  const std::u16string text = Text(key);
  EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 200);
}

TEST_F(CredentialStoreTest, AForeignKeyThatPassesThePaddingCheckNeverTakesTheRecord) {
  Store();
  PlantRecord("0.crypt", "0_IV", MakeKey(0), u"alice\npassword\n");
  const std::string before = ReadWholeFile(folder / "0.crypt");
  const std::string beforeIv = ReadWholeFile(folder / "0_IV");

  // Search keys until one decrypts the record with valid padding, as one in 256 does.
  std::vector<unsigned char> cipher(before.begin(), before.end());
  Key foreign{};
  bool passed = false;
  for (unsigned seed = 1; seed < 20000 && !passed; ++seed) {
    foreign = MakeKey(seed);
    std::vector<unsigned char> plain(cipher.size());
    std::size_t length = cipher.size();
    CCryptographer attempt;
    passed = attempt.Process(false, plain.data(), cipher.data(), length, foreign.data(),
                             reinterpret_cast<const unsigned char*>(beforeIv.data()));
  }
  ASSERT_TRUE(passed);

  SecretBytes text;
  EXPECT_FALSE(Store().FindRecord(tcp, foreign, text));
  ASSERT_TRUE(Store().AddAccount(tcp, foreign, Le(u"mallory"), Le(u"x")));
  EXPECT_EQ(ReadWholeFile(folder / "0.crypt"), before);
  EXPECT_EQ(ReadWholeFile(folder / "0_IV"), beforeIv);
  EXPECT_EQ(Text(MakeKey(0)), u"alice\npassword\n");
  EXPECT_EQ(Text(foreign), u"mallory\nx\n");
  EXPECT_TRUE(fs::exists(folder / "1.crypt"));
}

// Record opens and listings fail while it lives; FiredFileFaults() counts the attempts.
struct NoRecordOpened : NoListing {
  NoRecordOpened() { Arm(FileFault{FileStep::Open, ".crypt", 5, 0, kEveryCall}); }
};

TEST_F(CredentialStoreTest, AKeyWithoutARecordTriesOnlyTheRecordsNoTagNames) {
  // Keys 1 and 2 registered with an earlier version (no tags), key 3 with this one.
  Store();
  PlantRecord("0.crypt", "0_IV", MakeKey(1), u"alice\npw\n");
  PlantRecord("1.crypt", "1_IV", MakeKey(2), u"bob\npw\n");
  ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(3), Le(u"carol"), Le(u"pw")));
  EXPECT_EQ(TaggedRecords(), (std::vector<std::string>{"2.crypt"}));
  SecretBytes text;
  {
    testing::ScopedFileFaults faults;
    faults.Arm(FileFault{FileStep::Open, "2.crypt", 5, 0, kEveryCall});
    faults.Arm(FileFault{FileStep::List, "", 5, 0, kEveryCall});
    EXPECT_FALSE(Store().FindRecord(tcp, MakeKey(9), text));
    EXPECT_EQ(FiredFileFaults(), 0) << "the tagged record is not tried, and nothing is listed";
  }
  EXPECT_EQ(Text(MakeKey(2)), u"bob\npw\n") << "an earlier version's record, found by trying it";
  EXPECT_EQ(TaggedRecords(), (std::vector<std::string>{"1.crypt", "2.crypt"})) << "and tagged on the way";
  EXPECT_EQ(Text(MakeKey(1)), u"alice\npw\n");

  // Every record tagged: in this store, and in the next process once its recovery has listed.
  const std::unique_ptr<CredentialStore> next = Open();
  for (CredentialStore* s : {&Store(), next.get()}) {
    ASSERT_FALSE(s->FindRecord(tcp, MakeKey(8), text));
    NoRecordOpened noRecord;
    EXPECT_FALSE(s->FindRecord(tcp, MakeKey(9), text));
    EXPECT_EQ(FiredFileFaults(), 0) << "no record decrypted for a key that has none";
  }
  NoListing noListing;
  std::unique_ptr<CredentialStore> fresh = Open();
  EXPECT_TRUE(fresh->FindRecord(tcp, MakeKey(1), text)) << "a tagged record needs no listing";
  EXPECT_EQ(DecodeUtf16Le({text.data(), text.size()}), u"alice\npw\n");
}

TEST_F(CredentialStoreTest, ATagThatNoLongerHoldsIsNeverTrustedAndIsRepaired) {
  // Key 1's record 0.crypt, tagged; then what an earlier version, or a crash, did to the folder.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::u16string key1;  // what keys 1 and 2 then find
    std::u16string key2;
    std::vector<std::string> tagged;  // once both were looked up in the next process
  };
  const std::vector<Case> cases = {
      {"the record deleted, and another key's record took its index",
       [&] {
         fs::remove(folder / "0.crypt");
         PlantRecord("0.crypt", "0_IV", MakeKey(2), u"bob\npw\n");
       },
       u"<none>",
       u"bob\npw\n",
       {"0.crypt"}},
      {"the record deleted, another key's record at its index, key 1 registered again elsewhere",
       [&] {
         PlantRecord("0.crypt", "0_IV", MakeKey(2), u"bob\npw\n");
         PlantRecord("5.crypt", "5_IV", MakeKey(1), u"alice\nagain\n");
       },
       u"alice\nagain\n",
       u"bob\npw\n",
       {"0.crypt", "5.crypt"}},
      {"the record and IV deleted",
       [&] { fs::remove(folder / "0.crypt"), fs::remove(folder / "0_IV"); },
       u"<none>",
       u"<none>",
       {}},
      {"the record rewritten by an earlier version (a new IV)",
       [&] { PlantRecord("0.crypt", "0_IV", MakeKey(1), u"alice\nnew\n"); },
       u"alice\nnew\n",
       u"<none>",
       {"0.crypt"}},
      {"the tag rewritten by a write undone after it (the record kept its IV)",
       [&] {
         const std::string tag = TagFiles().front();
         WriteWholeFile(folder / tag, "0.crypt\n" + std::string(32, 'a') + "\n");
       },
       u"alice\npw\n",
       u"<none>",
       {"0.crypt"}},
      {"the tag emptied",
       [&] { WriteWholeFile(folder / TagFiles().front(), ""); },
       u"alice\npw\n",
       u"<none>",
       {"0.crypt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset();
    fs::remove_all(folder);
    ASSERT_TRUE(Store().AddAccount(tcp, MakeKey(1), Le(u"alice"), Le(u"pw")));
    c.change();
    // In the running store, which sees a change from outside once key 1's record or tag fails it,
    // and in the next process.
    EXPECT_EQ(Text(MakeKey(1)), c.key1);
    EXPECT_EQ(Text(MakeKey(2)), c.key2);
    store.reset();
    EXPECT_EQ(Text(MakeKey(2)), c.key2);
    EXPECT_EQ(Text(MakeKey(1)), c.key1);
    EXPECT_EQ(Text(MakeKey(3)), u"<none>");
    EXPECT_EQ(TaggedRecords(), c.tagged);
  }
}

struct WriteFault {
  const char* name;
  FileFault fault;
  const char* logged;
  // The old IV is already replaced when the fault fires: the next operation's recovery finishes
  // the write instead of leaving the old pair.
  bool finishedByRecovery = false;
};

void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }

class StoreWriteFaults : public CredentialStoreTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(StoreWriteFaults, LeaveThePreviousRecordAndIvInPlace) {
  const Key key = MakeKey(1);
  ASSERT_TRUE(Store().AddAccount(tcp, key, Le(u"alice"), Le(u"pw")));
  const std::string record = ReadWholeFile(folder / "0.crypt");
  const std::string iv = ReadWholeFile(folder / "0_IV");
  {
    testing::ScopedFileFaults faults;
    faults.Arm(GetParam().fault);
    EXPECT_FALSE(Store().AddAccount(tcp, key, Le(u"bob"), Le(u"pw2")));
  }
  EXPECT_NE(data.Log("tcp").find(GetParam().logged), std::string::npos) << data.Log("tcp");
  if (GetParam().finishedByRecovery) {
    EXPECT_EQ(Text(key), u"alice\npw\nbob\npw2\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id"}));
    return;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id"})) << "no file of the write is left";
  EXPECT_EQ(ReadWholeFile(folder / "0.crypt"), record);
  EXPECT_EQ(ReadWholeFile(folder / "0_IV"), iv);
  EXPECT_EQ(Text(key), u"alice\npw\n");

  ASSERT_TRUE(Store().AddAccount(tcp, key, Le(u"bob"), Le(u"pw2")));
  EXPECT_EQ(Text(key), u"alice\npw\nbob\npw2\n");
}

TEST_P(StoreWriteFaults, LeaveNothingNewBehindForANewKey) {
  // An IV file left over at the free index, which only a whole new record replaces.
  Store();
  WriteWholeFile(folder / "0_IV", std::string(16, 'x'));
  {
    testing::ScopedFileFaults faults;
    faults.Arm(GetParam().fault);
    EXPECT_FALSE(Store().AddAccount(tcp, MakeKey(1), Le(u"alice"), Le(u"pw")));
  }
  if (GetParam().finishedByRecovery) {
    EXPECT_EQ(Text(MakeKey(1)), u"alice\npw\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id"}));
    return;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"0_IV", "id"})) << "not even an empty record file";
  EXPECT_EQ(ReadWholeFile(folder / "0_IV"), std::string(16, 'x'));
  SecretBytes text;
  EXPECT_FALSE(Open()->FindRecord(tcp, MakeKey(1), text));
  EXPECT_EQ(TaggedRecords(), std::vector<std::string>{}) << "the next recovery removes a tag naming no record";
}

INSTANTIATE_TEST_SUITE_P(
    All, StoreWriteFaults,
    ::testing::Values(
        WriteFault{"RecordWriteStopsHalfWay", {FileStep::Write, ".record", 28}, "Failed to write encrypted file "},
        WriteFault{"RecordFlushFails", {FileStep::Flush, ".record", 5}, "Failed to write encrypted file "},
        WriteFault{"IvCannotBeCreated", {FileStep::Open, ".iv", 13}, "Failed to create/open IV file: "},
        WriteFault{"IvWriteStopsHalfWay", {FileStep::Write, ".iv", 28}, "Failed to write IV file: "},
        WriteFault{"TagWriteStopsHalfWay", {FileStep::Write, ".tag", 28}, "Failed to write tag file "},
        WriteFault{"TagCannotMoveIn", {FileStep::Move, "", 13, 0}, "Failed to write tag file "},
        WriteFault{"MarkerWriteStopsHalfWay", {FileStep::Write, ".marker", 28}, "Failed to replace file "},
        WriteFault{"MarkerCannotAppear", {FileStep::Move, "", 13, 1}, "Failed to replace file "},
        WriteFault{"FolderFlushFails", {FileStep::FlushFolder, "", 5, 0}, "Failed to replace file "},
        WriteFault{"NewIvCannotMoveIn", {FileStep::Move, "", 13, 2}, "Failed to replace file "},
        WriteFault{"NewRecordCannotMoveIn", {FileStep::Move, "", 13, 3}, "Failed to replace file ", true}),
    [](const ::testing::TestParamInfo<WriteFault>& c) { return std::string(c.param.name); });

TEST_F(CredentialStoreTest, TwoThreadsAddingForOneKeyMakeOneRecord) {
  const Key key = MakeKey(1);
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(folder);
    store = Open();
    std::latch start(2);
    bool added[2] = {false, false};
    auto add = [&](int which, const Logger& log) {
      start.arrive_and_wait();
      added[which] = Store().AddAccount(log, key, Le(which == 0 ? u"tcp-user" : u"bt-user"), Le(u"pw"));
    };
    std::thread tcpThread(add, 0, Logger("tcp", 2));
    std::thread btThread(add, 1, Logger("bt", 4));
    tcpThread.join();
    btThread.join();
    ASSERT_TRUE(added[0] && added[1]) << "round " << round;
    ASSERT_EQ(Files(), (std::vector<std::string>{"0.crypt", "0_IV", "id"})) << "round " << round;
    const std::u16string text = Text(key);
    EXPECT_TRUE(text == u"tcp-user\npw\nbt-user\npw\n" || text == u"bt-user\npw\ntcp-user\npw\n");
  }
}

TEST_F(CredentialStoreTest, FirstFreeIndexEndsWhenTheFolderCannotBeProbed) {
  Store();
  fs::remove_all(folder);
  EXPECT_FALSE(CredentialStorePaths::FirstFreeIndex(Store(), tcp).has_value());
  EXPECT_FALSE(Store().AddAccount(tcp, MakeKey(1), Le(u"alice"), Le(u"pw")));

  fs::create_directory(folder);
  testing::ScopedFileFaults faults;
  faults.Arm(FileFault{FileStep::Open, ".crypt", 13, 0, kEveryCall});
  EXPECT_FALSE(CredentialStorePaths::FirstFreeIndex(Store(), tcp).has_value()) << "every index refused";
}

TEST_F(CredentialStoreTest, PathOperations) {
  EXPECT_EQ(CredentialStorePaths::RecordFilePath(Store(), 0), WidePath(folder / "0.crypt"));
  EXPECT_EQ(CredentialStorePaths::RecordFilePath(Store(), 12), WidePath(folder / "12.crypt"));
  for (const char* name : {"5.crypt", "5_IV", "7.crypt.old", "crypt", "notes.txt"}) WriteWholeFile(folder / name, "");
  std::vector<WideString> names = CredentialStorePaths::ListRecordFiles(Store());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<WideString>{u"5.crypt", u"7.crypt.old"}));

  struct Case {
    const char* record;
    const char* iv;
  };
  for (const Case& c :
       {Case{"5.crypt", "5_IV"}, Case{"7.crypt.old", "7.crypt_IV"}, Case{"x.crypt y", "x.crypt y_IV"}}) {
    WriteWholeFile(folder / c.record, "");
    FileHandle file = OpenFile(WidePath(folder / c.record), FileAccess::Read, FileDisposition::OpenExisting);
    EXPECT_EQ(CredentialStorePaths::IvFilePath(Store(), file), WidePath(folder / c.iv)) << c.record;
  }
  FileHandle none;
  EXPECT_EQ(CredentialStorePaths::IvFilePath(Store(), none), u"");
}

TEST_F(CredentialStoreTest, ARecordDecryptsWithTheOpensslCommandLine) {
  const Key key = MakeKey(7);
  ASSERT_TRUE(Store().AddAccount(tcp, key, Le(u"CORP\\alice"), Le(u"p\u00e4ss")));
  auto hex = [](const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
    return out;
  };
  const testing::CommandResult result = testing::RunCommand(
      "openssl enc -d -aes-256-cbc -K " + hex(std::string(key.begin(), key.end())) + " -iv " +
      hex(ReadWholeFile(folder / "0_IV")) + " -in " + testing::ShellQuote((folder / "0.crypt").string()));
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, AsString(testing::Le(u"CORP\\alice\np\u00e4ss\n").bytes));
}

}  // namespace
}  // namespace tavrin
