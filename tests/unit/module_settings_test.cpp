#include "base/module_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/data_folder.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

using Kind = StoredSetting::Kind;

StoredSetting Text(const std::string& text) { return {Kind::Text, text, 0, "the test"}; }
StoredSetting Number(std::uint32_t number) { return {Kind::Number, {}, number, "the test"}; }

// The stored values in table order, with one set.
std::vector<StoredSetting> With(const char* name, const StoredSetting& value) {
  std::vector<StoredSetting> stored(SettingDefinitions().size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (std::string(SettingDefinitions()[i].name) == name) stored[i] = value;
  }
  return stored;
}

std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(ModuleSettings, WithoutStoredValuesEveryDefaultHoldsAndLoopbackIsRefused) {
  const SettingsReading reading = InterpretSettings(std::vector<StoredSetting>(SettingDefinitions().size()));
  EXPECT_TRUE(reading.problems.empty());
  const ModuleSettings& s = reading.settings;
  EXPECT_EQ(s.pairing, PairingMode::Open);
  EXPECT_TRUE(s.bluetooth);
  EXPECT_TRUE(s.discovery);
  EXPECT_FALSE(s.bluetoothRequiresPairedDevice);
  EXPECT_FALSE(s.logging) << "the text log is an administrator's choice";
  EXPECT_TRUE(s.AllowsPeer(Address(192, 168, 1, 20)));
  EXPECT_TRUE(s.AllowsPeer(Address(8, 8, 8, 8)));
  EXPECT_FALSE(s.AllowsPeer(Address(127, 0, 0, 1)));
  EXPECT_FALSE(s.AllowsPeer(Address(127, 3, 0, 9))) << "all of 127/8 is the PC itself";
}

TEST(ModuleSettings, LoopbackNeedsItsSwitchAndTheNetworksBindEveryPeer) {
  ModuleSettings s;
  s.allowLoopback = true;
  EXPECT_TRUE(s.AllowsPeer(Address(127, 0, 0, 1)));
  s.allowedNetworks = {Ipv4Network{Address(127, 0, 0, 2), 0xFFFFFFFFu}, Ipv4Network{Address(10, 0, 0, 0), 0xFF000000u}};
  EXPECT_TRUE(s.AllowsPeer(Address(127, 0, 0, 2)));
  EXPECT_FALSE(s.AllowsPeer(Address(127, 0, 0, 3))) << "loopback outside the networks";
  EXPECT_TRUE(s.AllowsPeer(Address(10, 1, 2, 3)));
  EXPECT_FALSE(s.AllowsPeer(Address(11, 1, 2, 3)));
  s.allowLoopback = false;
  EXPECT_FALSE(s.AllowsPeer(Address(127, 0, 0, 2))) << "within the networks, but loopback";
}

TEST(ModuleSettings, EachValueMeansWhatItSaysAndAWrongOneKeepsTheDefault) {
  struct Case {
    const char* name;
    StoredSetting value;
    bool understood;
    bool (*holds)(const ModuleSettings&);
  };
  const std::vector<Case> cases = {
      {"Pairing", Text("AtThePc"), true, [](const ModuleSettings& s) { return s.pairing == PairingMode::AtThePc; }},
      {"Pairing", Text("off"), true, [](const ModuleSettings& s) { return s.pairing == PairingMode::Off; }},
      {"Pairing", Text("Closed"), false, [](const ModuleSettings& s) { return s.pairing == PairingMode::Open; }},
      {"Pairing", Number(1), false, [](const ModuleSettings& s) { return s.pairing == PairingMode::Open; }},
      {"Bluetooth", Text("Off"), true, [](const ModuleSettings& s) { return !s.bluetooth; }},
      {"Bluetooth", Text("no"), false, [](const ModuleSettings& s) { return s.bluetooth; }},
      {"Discovery", Text("OFF"), true, [](const ModuleSettings& s) { return !s.discovery; }},
      {"AllowLoopback", Number(1), true, [](const ModuleSettings& s) { return s.allowLoopback; }},
      {"AllowLoopback", Text("true"), true, [](const ModuleSettings& s) { return s.allowLoopback; }},
      {"AllowLoopback", Number(2), false, [](const ModuleSettings& s) { return !s.allowLoopback; }},
      {"BluetoothRequiresPairedDevice", Text("1"), true,
       [](const ModuleSettings& s) { return s.bluetoothRequiresPairedDevice; }},
      {"BluetoothRequiresPairedDevice", StoredSetting{Kind::Unusable, {}, 0, "the test"}, false,
       [](const ModuleSettings& s) { return !s.bluetoothRequiresPairedDevice; }},
      {"Logging", Number(1), true, [](const ModuleSettings& s) { return s.logging; }},
      {"Logging", Text("Off"), true, [](const ModuleSettings& s) { return !s.logging; }},
      {"Logging", Text("yes"), false, [](const ModuleSettings& s) { return !s.logging; }},
      {"AllowedNetworks", Text("192.168.1.0/24, 10.0.0.0/8"), true,
       [](const ModuleSettings& s) {
         return s.AllowsPeer(Address(192, 168, 1, 7)) && s.AllowsPeer(Address(10, 9, 8, 7)) &&
                !s.AllowsPeer(Address(192, 168, 2, 7));
       }},
      {"AllowedNetworks", Text("192.168.1.77/24"), true,
       [](const ModuleSettings& s) { return s.AllowsPeer(Address(192, 168, 1, 1)); }},
      {"AllowedNetworks", Text("172.16.0.5"), true,
       [](const ModuleSettings& s) {
         return s.AllowsPeer(Address(172, 16, 0, 5)) && !s.AllowsPeer(Address(172, 16, 0, 6));
       }},
      {"AllowedNetworks", Text("127.0.0.2/32"), true,
       [](const ModuleSettings& s) {
         return !s.AllowsPeer(Address(127, 0, 0, 2)) && !s.AllowsPeer(Address(10, 0, 0, 1));
       }},
      {"AllowedNetworks", Text(""), true, [](const ModuleSettings& s) { return s.AllowsPeer(Address(1, 2, 3, 4)); }},
      {"AllowedNetworks", Text("192.168.1.0/33"), false,
       [](const ModuleSettings& s) { return s.allowedNetworks.empty(); }},
      {"AllowedNetworks", Text("192.168.1.0/24,bad"), false,
       [](const ModuleSettings& s) { return s.allowedNetworks.empty(); }},
      {"AllowedNetworks", Text("256.1.1.1"), false, [](const ModuleSettings& s) { return s.allowedNetworks.empty(); }},
  };
  for (const Case& c : cases) {
    const SettingsReading reading = InterpretSettings(With(c.name, c.value));
    const std::string what =
        std::string(c.name) + " = " + (c.value.kind == Kind::Number ? std::to_string(c.value.number) : c.value.text);
    EXPECT_TRUE(c.holds(reading.settings)) << what;
    ASSERT_EQ(reading.problems.size(), c.understood ? 0u : 1u) << what;
    if (!c.understood) {
      EXPECT_NE(reading.problems[0].find(std::string("Setting ") + c.name + " in the test is "), std::string::npos)
          << reading.problems[0];
      EXPECT_NE(reading.problems[0].find("it keeps its default"), std::string::npos) << reading.problems[0];
    }
  }
}

TEST(ModuleSettings, TheNativeSettingsFileIsReadByNameWithTheLastLineWinning) {
  testing::ScopedDataFolder data;
  testing::WriteWholeFile(data.data() / "settings.ini",
                          "# an administrator's notes\n"
                          "pairing = AtThePc\r\n"
                          "Discovery=On\n"
                          "not a setting line\n"
                          "Discovery=Off\n"
                          "Unknown=1\n");
  const std::vector<const char*> names = {"Pairing", "Discovery", "Bluetooth"};
  const std::vector<StoredSetting> stored = ReadStoredSettings(names, testing::WidePath(data.data()));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].kind, Kind::Text);
  EXPECT_EQ(stored[0].text, "AtThePc");
  EXPECT_EQ(stored[0].where, (data.data() / "settings.ini").string());
  EXPECT_EQ(stored[1].text, "Off");
  EXPECT_EQ(stored[2].kind, Kind::Missing);

  std::filesystem::remove(data.data() / "settings.ini");
  for (const StoredSetting& none : ReadStoredSettings(names, testing::WidePath(data.data()))) {
    EXPECT_EQ(none.kind, Kind::Missing);
  }
}

}  // namespace
}  // namespace tavrin
