// UUID text from the RPC runtime (UuidCreate + UuidToStringA).
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>

#include "platform/uuid.h"

namespace tavrin {
namespace {

TEST(WindowsUuid, CanonicalLowercaseTextEveryTimeAFreshOne) {
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::array<char, kUuidTextLength + 1> text;
    text.fill('#');
    ASSERT_TRUE(CreateUuidText(text));
    EXPECT_EQ(text[kUuidTextLength], '\0');
    const std::string made(text.data());
    EXPECT_TRUE(std::regex_match(made, canonical)) << made;
    // Random (version 4) UUIDs of the RFC 4122 variant: the key password is not guessable.
    EXPECT_EQ(made[14], '4') << made;
    EXPECT_NE(std::string("89ab").find(made[19]), std::string::npos) << made;
    seen.insert(made);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tavrin
