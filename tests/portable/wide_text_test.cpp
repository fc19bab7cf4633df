#include <gtest/gtest.h>

#include "platform/wide_text.h"

namespace tavrin {
namespace {

TEST(WideText, ToUtf8TakesEachUnitAsOneCodePoint) {
  EXPECT_EQ(ToUtf8(u"alice"), "alice");
  EXPECT_EQ(ToUtf8(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
  // A lone surrogate still converts, to its three-byte form.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t{0xD800})), "\xed\xa0\x80");
  EXPECT_EQ(ToUtf8(u""), "");
}

TEST(WideText, FromUtf8RoundTripsAndRefusesBadBytes) {
  WideString out;
  ASSERT_TRUE(FromUtf8("caf\xc3\xa9", out));
  EXPECT_EQ(out, u"caf\u00e9");
  ASSERT_TRUE(FromUtf8("\xf0\x9f\x93\xb1", out));
  EXPECT_EQ(out, u"\U0001F4F1");

  for (const char* bad : {"\xc3", "\xff", "\xc0\xaf", "\xed\xa0\x80", "a\x80", "\xf4\x90\x80\x80"}) {
    out = u"stale";
    EXPECT_FALSE(FromUtf8(bad, out)) << bad;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace tavrin
