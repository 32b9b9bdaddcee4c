/*
 * Tests the socket_address helpers on one sockaddr_storage: IPv6 and IPv4 any addresses, with
 * lengths 28 and 16 (the sizes of sockaddr_in6 and sockaddr_in), setting and reading the port,
 * host text, and clearing. ClearAddress keeps the family but zeroes the port and the address. An
 * unknown family gives the text "<<unknown>>".
 */
#include "server/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace {

TEST(SocketAddress, AnyAddressesLengthsAndClearing) {
  sockaddr_storage address;
  SetIPv6AnyAddress(&address);
  EXPECT_EQ(address.ss_family, AF_INET6);
  EXPECT_EQ(AddressLength(&address), 28u);
  SetAddressPort(&address, 811);
  EXPECT_EQ(AddressPort(&address), 811);
  char text[64];
  AddressHostText(&address, AddressLength(&address), text, sizeof text);
  EXPECT_STREQ(text, "::");

  SetIPv4AnyAddress(&address);
  EXPECT_EQ(address.ss_family, AF_INET);
  EXPECT_EQ(AddressLength(&address), 16u);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  inet_pton(AF_INET, "127.0.0.1", &v4->sin_addr);
  SetAddressPort(&address, 3002);
  AddressHostText(&address, AddressLength(&address), text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
  ClearAddress(&address);
  EXPECT_EQ(address.ss_family, AF_INET);
  EXPECT_EQ(AddressPort(&address), 0);
  EXPECT_EQ(v4->sin_addr.s_addr, 0u);

  address.ss_family = 12345;  // no such family
  AddressHostText(&address, sizeof address, text, sizeof text);
  EXPECT_STREQ(text, "<<unknown>>");
}

}  // namespace
