// The build's settings and the updater calls the module makes with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/build_settings.h"
#include "platform/winapi/updater_api.h"
#include "platform/winapi/windows_text.h"
#include "support/standin_test.h"

namespace tavrin {
namespace {

using testing::StandinTest;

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

using UpdaterStandin = StandinTest;

TEST_F(UpdaterStandin, RecordsTheFiveCallsAndAcceptsTheBuildsDsaKey) {
  win_sparkle_set_app_build_version(TAVRIN_WIDE("1.3.0"));
  win_sparkle_set_app_details(TAVRIN_WIDE("Orlenby"), TAVRIN_WIDE("Tavrin"), TAVRIN_WIDE("1.3.0"));
  win_sparkle_set_appcast_url(kUpdateFeedUrl);
  EXPECT_EQ(win_sparkle_set_dsa_pub_pem(kUpdateDsaPublicKeyPem), 1);
  win_sparkle_check_update_with_ui();

  const standin::UpdaterRecord record = standin::Updater();
  EXPECT_EQ(record.buildVersion, u"1.3.0");
  EXPECT_EQ(record.companyName, u"Orlenby");
  EXPECT_EQ(record.appName, u"Tavrin");
  EXPECT_EQ(record.appVersion, u"1.3.0");
  EXPECT_EQ(record.appcastUrl, kUpdateFeedUrl);
  EXPECT_EQ(record.dsaPublicKeyPem, kUpdateDsaPublicKeyPem);
  EXPECT_TRUE(record.dsaPublicKeyAccepted);
  EXPECT_EQ(record.updateChecksWithUi, 1);
  EXPECT_EQ(standin::Journal(), (std::vector<std::string>{
                                    "win_sparkle_set_app_build_version",
                                    "win_sparkle_set_app_details",
                                    "win_sparkle_set_appcast_url",
                                    "win_sparkle_set_dsa_pub_pem",
                                    "win_sparkle_check_update_with_ui",
                                }));
}

TEST_F(UpdaterStandin, RefusesAKeyThatIsNoDsaPublicKey) {
  const std::string pem = kUpdateDsaPublicKeyPem;
  std::string damaged = pem;
  damaged[pem.find('\n') + 10] ^= 0x01;
  for (const std::string& bad : {std::string("not a key"), damaged, pem.substr(0, pem.size() / 2)}) {
    EXPECT_EQ(win_sparkle_set_dsa_pub_pem(bad.c_str()), 0);
    EXPECT_FALSE(standin::Updater().dsaPublicKeyAccepted);
  }
}

}  // namespace
}  // namespace tavrin
