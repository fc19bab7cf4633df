#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "platform/bluetooth.h"
#include "support/temp_folder.h"

namespace tavrin {
namespace {

class BluetoothStandIn : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TAVRIN_BLUETOOTH_DIR", radio.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVRIN_BLUETOOTH_DIR"); }
  testing::TempFolder radio;
};

TEST_F(BluetoothStandIn, NoRadioFolderMeansNoSocket) {
  ::unsetenv("TAVRIN_BLUETOOTH_DIR");
  EXPECT_EQ(CreateRfcommSocket(), kInvalidSocket);
  ::setenv("TAVRIN_BLUETOOTH_DIR", (radio.path() / "missing").c_str(), 1);
  EXPECT_EQ(CreateRfcommSocket(), kInvalidSocket);
}

TEST_F(BluetoothStandIn, ChannelsAreTheLowestFreeAndRecordsNameTheirSocket) {
  const Socket first = CreateRfcommSocket();
  const Socket second = CreateRfcommSocket();
  ASSERT_NE(first, kInvalidSocket);
  ASSERT_TRUE(QueryRfcommProtocolInfo(first));
  ASSERT_TRUE(BindRfcommAnyChannel(first));
  ASSERT_TRUE(ListenOn(first, 1));
  ASSERT_TRUE(BindRfcommAnyChannel(second));
  BluetoothServiceRecord record;
  ASSERT_TRUE(GetRfcommLocalAddress(first, record.address));
  EXPECT_EQ(record.address.channel, 1u);
  BluetoothLocalAddress other;
  ASSERT_TRUE(GetRfcommLocalAddress(second, other));
  EXPECT_EQ(other.channel, 2u);

  record.instanceName = u"Accelerometer Data...";
  record.comment = u"Pushing data to PC";
  record.serviceClassId = "{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59}";
  ASSERT_TRUE(RegisterBluetoothService(record));
  const std::string json = testing::ReadWholeFile(radio.path() / "service-1.json");
  EXPECT_TRUE(std::regex_search(json, std::regex(R"("serviceClassId":"\{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59\}")")))
      << json;
  EXPECT_NE(json.find("\"socket\":\"rfcomm-1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"instanceName\":\"Accelerometer Data...\""), std::string::npos) << json;
  WithdrawBluetoothService(record);
  EXPECT_FALSE(std::filesystem::exists(radio.path() / "service-1.json"));

  // A socket file left behind by a closed listener is reused.
  SocketClose(first);
  SocketClose(second);
  const Socket again = CreateRfcommSocket();
  ASSERT_TRUE(BindRfcommAnyChannel(again));
  BluetoothLocalAddress reused;
  ASSERT_TRUE(GetRfcommLocalAddress(again, reused));
  EXPECT_EQ(reused.channel, 1u);
  SocketClose(again);
}

}  // namespace
}  // namespace tavrin
