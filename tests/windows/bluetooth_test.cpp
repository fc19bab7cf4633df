// The Windows side of the Bluetooth seam. The service record is checked field by field, since
// registering one needs a radio; the calls themselves run where the machine (or Wine) allows.
#include <winsock2.h>
#include <gtest/gtest.h>
#include <ws2bth.h>

#include <cstring>
#include <string>

#include "platform/bluetooth.h"
#include "platform/win32/bluetooth_registration.h"

namespace tavrin {
namespace {

using win32::BuildServiceRegistration;
using win32::ParseBracedGuid;
using win32::ServiceRegistration;

TEST(WindowsBluetooth, ServiceClassIsBracedGuidText) {
  GUID guid{};
  ASSERT_TRUE(ParseBracedGuid("{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59}", guid));
  EXPECT_EQ(guid.Data1, 0x7A51D3C2u);
  EXPECT_EQ(guid.Data2, 0x4E0B);
  EXPECT_EQ(guid.Data3, 0x4F6A);
  const unsigned char tail[8] = {0x9C, 0x1D, 0x3B, 0x8E, 0x2F, 0x6A, 0x0D, 0x59};
  EXPECT_EQ(std::memcmp(guid.Data4, tail, sizeof tail), 0);
  ASSERT_TRUE(ParseBracedGuid("{7a51d3c2-4e0b-4f6a-9c1d-3b8e2f6a0d59}", guid)) << "either case";
  EXPECT_EQ(guid.Data1, 0x7A51D3C2u);

  for (const char* bad : {"7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59", "{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D5}",
                          "{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D591}", "{7A51D3C2-4E0B-4F6A-9C1D+3B8E2F6A0D59}",
                          "{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0DZ9}", "{ 7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D5}", ""}) {
    EXPECT_FALSE(ParseBracedGuid(bad, guid)) << bad;
  }
}

TEST(WindowsBluetooth, RecordIsTheQuerySetOfTheRfcommListener) {
  BluetoothServiceRecord record;
  record.instanceName = u"Accelerometer Data...";
  record.comment = u"Pushing data to PC";
  record.serviceClassId = "{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59}";
  record.address.deviceAddress = 0x0000'1A2B'3C4D'5E6FULL;
  record.address.channel = 5;
  ServiceRegistration registration;
  ASSERT_TRUE(BuildServiceRegistration(record, registration));

  const WSAQUERYSETW& set = registration.querySet;
  EXPECT_EQ(set.dwSize, sizeof(WSAQUERYSETW));
  EXPECT_EQ(std::wstring(set.lpszServiceInstanceName), L"Accelerometer Data...");
  EXPECT_EQ(std::wstring(set.lpszComment), L"Pushing data to PC");
  ASSERT_NE(set.lpServiceClassId, nullptr);
  EXPECT_EQ(set.lpServiceClassId->Data1, 0x7A51D3C2u);
  EXPECT_EQ(set.dwNameSpace, static_cast<DWORD>(NS_BTH));
  EXPECT_EQ(set.lpVersion, nullptr);
  EXPECT_EQ(set.lpNSProviderId, nullptr);
  EXPECT_EQ(set.lpszContext, nullptr);
  EXPECT_EQ(set.dwNumberOfProtocols, 0u);
  EXPECT_EQ(set.lpafpProtocols, nullptr);
  EXPECT_EQ(set.lpszQueryString, nullptr);
  EXPECT_EQ(set.dwOutputFlags, 0u);
  EXPECT_EQ(set.lpBlob, nullptr);

  ASSERT_EQ(set.dwNumberOfCsAddrs, 1u);
  const CSADDR_INFO& address = set.lpcsaBuffer[0];
  EXPECT_EQ(address.iSocketType, SOCK_STREAM);
  EXPECT_EQ(address.iProtocol, BTHPROTO_RFCOMM);
  EXPECT_EQ(address.RemoteAddr.lpSockaddr, nullptr);
  EXPECT_EQ(address.RemoteAddr.iSockaddrLength, 0);
  ASSERT_EQ(address.LocalAddr.iSockaddrLength, 30);
  const auto* local = reinterpret_cast<const SOCKADDR_BTH*>(address.LocalAddr.lpSockaddr);
  EXPECT_EQ(local->addressFamily, AF_BTH);
  EXPECT_EQ(local->btAddr, 0x1A2B3C4D5E6FULL);
  EXPECT_EQ(local->port, 5u);
  const GUID none{};
  EXPECT_EQ(std::memcmp(&local->serviceClassId, &none, sizeof none), 0);
}

TEST(WindowsBluetooth, RecordsThatCannotBeSaidAreRefused) {
  BluetoothServiceRecord record;
  record.instanceName = u"Accelerometer Data...";
  record.serviceClassId = "not a guid";
  ServiceRegistration registration;
  EXPECT_FALSE(BuildServiceRegistration(record, registration));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  record.serviceClassId = "{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59}";
  record.comment = WideString(u"cut\0here", 8);
  EXPECT_FALSE(BuildServiceRegistration(record, registration)) << "a zero unit would cut the text";
  EXPECT_FALSE(RegisterBluetoothService(record));
}

// Runs as far as the machine has Bluetooth: socket, protocol information, bind, address, listen.
// Without a radio (or under Wine, which has no AF_BTH) the socket cannot be made, as the server's
// "Invalid Bluetooth socket" step expects.
TEST(WindowsBluetooth, ListenerSetUpRunsAsFarAsTheMachineAllows) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const Socket s = CreateRfcommSocket();
  if (s == kInvalidSocket) {
    EXPECT_NE(LastSocketError(), 0u);
    EXPECT_FALSE(QueryRfcommProtocolInfo(s));
    EXPECT_FALSE(BindRfcommAnyChannel(s));
    BluetoothLocalAddress address;
    EXPECT_FALSE(GetRfcommLocalAddress(s, address));
  } else {
    EXPECT_TRUE(QueryRfcommProtocolInfo(s));
    if (BindRfcommAnyChannel(s)) {
      BluetoothLocalAddress address;
      ASSERT_TRUE(GetRfcommLocalAddress(s, address));
      EXPECT_GE(address.channel, 1u);
      EXPECT_LE(address.channel, 30u);
      EXPECT_LE(address.deviceAddress, 0xFFFF'FFFF'FFFFULL);
    }
    SocketClose(s);
  }
  WSACleanup();
}

}  // namespace
}  // namespace tavrin
