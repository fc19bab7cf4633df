// The fingerprint's two lines on the idle tile: halves of the text, or an error text whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tile/fingerprint_lines.h"

namespace tavrin::testing {
namespace {

struct SplitCase {
  std::string text;
  WideString first;
  WideString second;
};
void PrintTo(const SplitCase& split, std::ostream* out) { *out << '"' << split.text.substr(0, 24) << '"'; }

class FingerprintSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FingerprintSplit, HalvesUnlessItIsAnError) {
  const FingerprintLines lines = SplitFingerprint(GetParam().text);
  EXPECT_EQ(lines.first, GetParam().first);
  EXPECT_EQ(lines.second, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FingerprintSplit,
    ::testing::Values(SplitCase{"abcdefg", u"Certificate SHA: abc", u"defg"}, SplitCase{"", u"Certificate SHA: ", u""},
                      SplitCase{"an Error somewhere", u"Certificate SHA: an Error somewhere", u""},
                      SplitCase{"error in lower case", u"Certificate SHA: error in ", u"lower case"},
                      SplitCase{std::string(800, 'x'), u"Certificate SHA: " + WideString(366, u'x'),
                                WideString(383, u'x')}));

}  // namespace
}  // namespace tavrin::testing
