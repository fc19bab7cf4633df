#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/record_text.h"
#include "support/utf16le.h"

namespace tavrin {
namespace {

SecretBytes Record(const std::u16string& text) {
  const auto bytes = testing::Le(text).bytes;
  return SecretBytes(bytes.data(), bytes.size());
}

std::u16string AsText(const SecretBytes& bytes) { return DecodeUtf16Le({bytes.data(), bytes.size()}); }

using Item = testing::Le;

TEST(RecordText, ListAccountsSkipsEmptyPiecesAndLonePieces) {
  std::vector<std::u16string> names;
  for (const SecretBytes& name : ListAccounts(Record(u"alice\npw1\n\n\nCORP\\bob\npw2\ncarol")))
    names.push_back(AsText(name));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"alice", u"CORP\\bob"}));
  EXPECT_TRUE(ListAccounts(Record(u"")).empty());
}

TEST(RecordText, ListAccountsStopsAtTheRecordCapacity) {
  std::u16string text;
  for (int i = 0; i < 120; ++i) text += u"n" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"\np\n";
  EXPECT_EQ(ListAccounts(Record(text)).size(), kMaxAccountsPerRecord);
}

TEST(RecordText, LookUpPasswordTakesTheFirstMatchByExactBytes) {
  SecretBytes password;
  ASSERT_TRUE(LookUpPassword(Record(u"alice\npw1\nbob\npw2\nbob\npw3\n"), Item(u"bob"), password));
  EXPECT_EQ(AsText(password), std::u16string(u"pw2") + u'\0') << "the copy ends in one zero unit";
  EXPECT_FALSE(LookUpPassword(Record(u"alice\npw1\n"), Item(u"Alice"), password)) << "case-sensitive";
  EXPECT_TRUE(password.empty());
  EXPECT_FALSE(LookUpPassword(Record(u"alice\npw1\n"), Item(u"pw1"), password)) << "passwords are no names";
  // A name of an odd byte count never matches a stored name.
  const std::vector<unsigned char> odd = {'a', 0, 'l'};
  EXPECT_FALSE(LookUpPassword(Record(u"a\npw\n"), ByteView(odd.data(), odd.size()), password));
}

TEST(RecordText, ChangeKeepsEveryOtherPairInPlace) {
  const std::u16string text = u"one\np1\ntwo\np2\nthree\np3\n";
  SecretBytes changed;
  ASSERT_TRUE(RewriteRecord(RewriteMode::Change, Record(text), Item(u"two"), ByteView(), Item(u"new"), changed));
  EXPECT_EQ(AsText(changed), u"one\np1\ntwo\nnew\nthree\np3\n");
  ASSERT_TRUE(RewriteRecord(RewriteMode::Change, Record(text), Item(u"two"), Item(u"deux"), ByteView(), changed));
  EXPECT_EQ(AsText(changed), u"one\np1\ndeux\np2\nthree\np3\n");
  ASSERT_TRUE(RewriteRecord(RewriteMode::Change, Record(text), Item(u"one"), Item(u"1"), Item(u"x"), changed));
  EXPECT_EQ(AsText(changed), u"1\nx\ntwo\np2\nthree\np3\n");
}

// A name is in a record once: a rename onto another pair's name would make a later lookup, change or
// remove of that name reach whichever pair comes first.
TEST(RecordText, ChangeNeverGivesTwoPairsOneName) {
  const std::u16string text = u"a\npa\nb\npb\n";
  struct Case {
    const char* what;
    std::u16string name;
    std::u16string newName;
    std::u16string newPassword;
    const char16_t* changed;  // null: refused
  };
  const Case cases[] = {
      {"onto a name after it", u"a", u"b", u"", nullptr},
      {"onto a name before it", u"b", u"a", u"x", nullptr},
      {"onto its own name", u"b", u"b", u"x", u"a\npa\nb\nx\n"},
      {"onto a name differing in case only", u"b", u"A", u"", u"a\npa\nA\npb\n"},
      {"a password onto another pair's name", u"b", u"", u"a", u"a\npa\nb\na\n"},
  };
  for (const Case& c : cases) {
    SecretBytes changed;
    const bool done = RewriteRecord(RewriteMode::Change, Record(text), Item(c.name),
                                    c.newName.empty() ? ByteView() : ByteView(Item(c.newName)),
                                    c.newPassword.empty() ? ByteView() : ByteView(Item(c.newPassword)), changed);
    EXPECT_EQ(done, c.changed != nullptr) << c.what;
    EXPECT_EQ(AsText(changed), c.changed != nullptr ? c.changed : u"") << c.what;
  }
}

TEST(RecordText, RemoveDropsThePairAndKeepsTheRestAsItWas) {
  SecretBytes removed;
  // Pairs before the match are written anew; the text after it stays byte for byte.
  ASSERT_TRUE(RewriteRecord(RewriteMode::Remove, Record(u"a\n\npa\nb\npb\nc\n\npc\n"), Item(u"b"), {}, {}, removed));
  EXPECT_EQ(AsText(removed), u"a\npa\nc\n\npc\n");
  ASSERT_TRUE(RewriteRecord(RewriteMode::Remove, Record(u"only\npw\n"), Item(u"only"), {}, {}, removed));
  EXPECT_TRUE(removed.empty());
  EXPECT_FALSE(RewriteRecord(RewriteMode::Remove, Record(u"a\npa\n"), Item(u"z"), {}, {}, removed));
}

TEST(RecordText, WellFormedIsWhatTheStoreWrites) {
  struct Case {
    std::vector<unsigned char> bytes;
    bool wellFormed;
  };
  const std::vector<Case> cases = {
      {testing::Le(u"").bytes, true},
      {testing::Le(u"a\np\n").bytes, true},
      {testing::Le(u"a\np\nb\nq\n").bytes, true},
      {testing::Le(u"a\np").bytes, false},                // no final line end
      {testing::Le(u"a\np\nb\n").bytes, false},           // odd number of line ends
      {{'a', 0, 0x0A, 0, 'p', 0, 0x0A, 0, 0x0A}, false},  // odd byte count
      {{0x0A}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWellFormedRecordText(ByteView(c.bytes.data(), c.bytes.size())), c.wellFormed) << c.bytes.size();
  }
}

TEST(RecordText, StorableItemsAreWholeUnitsWithoutLineFeed) {
  EXPECT_TRUE(IsStorableRecordItem(Item(u"CORP\\alice")));
  EXPECT_FALSE(IsStorableRecordItem(Item(u"")));
  EXPECT_FALSE(IsStorableRecordItem(Item(u"two\nlines")));
  const std::vector<unsigned char> odd = {'a', 0, 'b'};
  EXPECT_FALSE(IsStorableRecordItem(ByteView(odd.data(), odd.size())));
  // U+0A0A is no line feed although both its bytes are 0x0A.
  EXPECT_TRUE(IsStorableRecordItem(Item(u"\u0A0A")));
}

}  // namespace
}  // namespace tavrin
