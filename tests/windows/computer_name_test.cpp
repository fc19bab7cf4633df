// The computer name and its single-byte form, on GetComputerNameW and the C runtime's wcstombs_s.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/computer_name.h"

namespace tavrin {
namespace {

TEST(WindowsComputerName, IsGetComputerNameW) {
  wchar_t expected[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(expected, &size));
  WideString name;
  ASSERT_TRUE(ReadComputerName(name));
  EXPECT_EQ(name, WideString(reinterpret_cast<const char16_t*>(expected), size));
  EXPECT_LE(name.size(), 15u);
}

struct SingleByteCase {
  const char* name;
  std::u16string text;
  std::size_t maxChars;
  bool converts;
  std::string bytes;
};

void PrintTo(const SingleByteCase& c, std::ostream* os) { *os << c.name; }

class SingleByteText : public ::testing::TestWithParam<SingleByteCase> {};

TEST_P(SingleByteText, FollowsTheDefaultLocale) {
  const SingleByteCase& c = GetParam();
  std::string out = "stale";
  EXPECT_EQ(ToSingleByteText(c.text, c.maxChars, out), c.converts);
  EXPECT_EQ(out, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleByteText,
    ::testing::Values(SingleByteCase{"Ascii", u"DESKTOP-4711", 15, true, "DESKTOP-4711"},
                      SingleByteCase{"Latin1IsItsOwnByte", u"PC-\u00e9\u00ff\u0080", 15, true, "PC-\xe9\xff\x80"},
                      SingleByteCase{"AboveU00FFFails", u"PC-\u0100", 15, false, ""},
                      SingleByteCase{"CutAtMaxChars", u"ABCDEFGHIJKLMNOPQRST", 15, true, "ABCDEFGHIJKLMNO"},
                      SingleByteCase{"WideCharBeyondTheCutIsNotRead", u"ABCDEFGHIJKLMNO\u4e2d", 15, true,
                                     "ABCDEFGHIJKLMNO"},
                      SingleByteCase{"StopsAtAZeroUnit", std::u16string(u"AB\0\u4e2d", 4), 15, true, "AB"},
                      SingleByteCase{"Empty", u"", 15, true, ""}),
    [](const ::testing::TestParamInfo<SingleByteCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tavrin
