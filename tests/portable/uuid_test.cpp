#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>

#include "platform/uuid.h"

namespace tavrin {
namespace {

TEST(UuidText, IsARandomVersionFourUuidInLowercase) {
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::array<char, kUuidTextLength + 1> text;
    text.fill('x');
    ASSERT_TRUE(CreateUuidText(text));
    ASSERT_EQ(text[kUuidTextLength], '\0');
    EXPECT_TRUE(std::regex_match(text.data(), canonical)) << text.data();
    seen.insert(text.data());
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tavrin
