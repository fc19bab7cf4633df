// The build's settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/build_settings.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {
namespace {

TEST(BuildSettings, TheUpdateFeedIsHttpsAtTheAppcastPath) {
  const std::string url = kUpdateFeedUrl;
  EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  const std::string path = "/windows_module_appcast.xml";
  ASSERT_GT(url.size(), path.size());
  EXPECT_EQ(url.substr(url.size() - path.size()), path);
  EXPECT_EQ(url.find('/', 8), url.size() - path.size()) << "the path is exactly the appcast's";
}

TEST(BuildSettings, TheClassIdentifierTextNamesTheSameGuid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(kProviderClassId.Data1), kProviderClassId.Data2, kProviderClassId.Data3,
                kProviderClassId.Data4[0], kProviderClassId.Data4[1], kProviderClassId.Data4[2],
                kProviderClassId.Data4[3], kProviderClassId.Data4[4], kProviderClassId.Data4[5],
                kProviderClassId.Data4[6], kProviderClassId.Data4[7]);
  EXPECT_STREQ(text, kProviderClassIdText);
  EXPECT_FALSE(kProviderClassId == GUID{}) << "a real identifier, not the null GUID";
}

}  // namespace
}  // namespace tavrin
