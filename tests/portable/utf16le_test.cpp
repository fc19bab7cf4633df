#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf16le.h"

namespace tavrin {
namespace {

// Each unit as two bytes, the low one first, whatever the host's byte order; a surrogate pair as
// its two units.
TEST(Utf16Le, EncodesAndDecodesEachUnitLowByteFirst) {
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"CORP\\bob", std::string("C\0O\0R\0P\0\\\0b\0o\0b\0", 16)},
      {u"\u00e4\u20ac", std::string("\xe4\x00\xac\x20", 4)},
      {u"\U0001F4F1", std::string("\x3d\xd8\xf1\xdc", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeUtf16Le(c.text), c.bytes);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(DecodeUtf16Le({bytes, c.bytes.size()}), c.text);
  }
}

TEST(Utf16Le, DecodingLeavesOutAnOddLastByte) {
  const unsigned char bytes[] = {'a', 0, 'b'};
  EXPECT_EQ(DecodeUtf16Le(bytes), u"a");
}

}  // namespace
}  // namespace tavrin
