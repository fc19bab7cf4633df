// The ANSI code page form a phone receives the computer name in: the stand-in's ISO 8859-1
// natively, the system's code page on Windows. The cases keep to characters both ISO 8859-1 and
// Windows-1252 (Wine's usual code page) give the same bytes, so one table serves both.
#include <gtest/gtest.h>

#include <string>

#include "platform/ansi_text.h"

namespace tavrin {
namespace {

struct AnsiCase {
  const char* name;
  std::u16string text;
  std::size_t maxBytes;
  std::string bytes;
  bool replaced;
  bool shortened;
};

void PrintTo(const AnsiCase& c, std::ostream* os) { *os << c.name; }

class AnsiTextForm : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiTextForm, SendsTheBestFormTheCodePageAllows) {
  const unsigned codePage = AnsiCodePage();
  if (codePage != 28591 && codePage != 1252) GTEST_SKIP() << "the table is for ISO 8859-1 and Windows-1252";
  const AnsiCase& c = GetParam();
  const AnsiText form = ToAnsiText(c.text, c.maxBytes);
  EXPECT_EQ(form.bytes, c.bytes);
  EXPECT_EQ(form.replaced, c.replaced);
  EXPECT_EQ(form.shortened, c.shortened);
  EXPECT_EQ(FromAnsiText(form.bytes).size(), form.bytes.size()) << "one character a byte in these code pages";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiTextForm,
    ::testing::Values(
        AnsiCase{"Ascii", u"DESKTOP-4711", 15, "DESKTOP-4711", false, false},
        AnsiCase{"LatinLettersAreTheirOwnByte", u"PC-\u00e9\u00ff\u00dc", 15, "PC-\xe9\xff\xdc", false, false},
        AnsiCase{"LettersOutsideBecomeTheDefaultCharacter", u"PC-\u00dcN\u00cf-\u0141\u00f3d\u017a", 15,
                 "PC-\xdc"
                 "N\xcf-?\xf3"
                 "d?",
                 true, false},
        AnsiCase{"OneLetterOutside", u"PC-\u0141", 15, "PC-?", true, false},
        AnsiCase{"ASurrogatePairIsOneCharacter", u"PC-\U0001F600", 15, "PC-?", true, false},
        AnsiCase{"ALoneSurrogateIsReplaced", std::u16string(u"PC-") + char16_t{0xD800}, 15, "PC-?", true, false},
        AnsiCase{"CutAtMaxBytes", u"ABCDEFGHIJKLMNOPQRST", 15, "ABCDEFGHIJKLMNO", false, true},
        AnsiCase{"ACharacterBeyondTheCutIsNotConverted", u"ABCDEFGHIJKLMNO\u4e2d", 15, "ABCDEFGHIJKLMNO", false, true},
        AnsiCase{"StopsAtAZeroUnit", std::u16string(u"AB\0\u4e2d", 4), 15, "AB", false, false},
        AnsiCase{"Empty", u"", 15, "", false, false}),
    [](const ::testing::TestParamInfo<AnsiCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tavrin
