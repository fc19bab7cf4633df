// The peer address helper the servers' admission reads: the IPv4 number of an IPv4 address only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/sockets.h"

namespace tavrin::testing {
namespace {

template <typename Native>
SocketAddress AddressOf(const Native& native) {
  SocketAddress address;
  std::memcpy(address.storage, &native, sizeof native);
  address.length = sizeof native;
  return address;
}

TEST(SocketAddressIpv4, OnlyAnIpv4AddressHasAnIpv4NumberInHostOrder) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0x7F000002);
  EXPECT_EQ(SocketAddressIpv4(AddressOf(v4)), std::optional<std::uint32_t>(0x7F000002));

  // IPv4-mapped IPv6 (::ffff:127.0.0.1) is still IPv6: the servers bind IPv4 only.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  EXPECT_FALSE(SocketAddressIpv4(AddressOf(mapped)).has_value());

  SocketAddress empty;
  EXPECT_FALSE(SocketAddressIpv4(empty).has_value());
  SocketAddress cut = AddressOf(v4);
  cut.length = 4;
  EXPECT_FALSE(SocketAddressIpv4(cut).has_value()) << "shorter than an IPv4 address";
}

}  // namespace
}  // namespace tavrin::testing
