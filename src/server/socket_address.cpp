/*
 * Sets, clears and reads the family, port and numeric host of an IPv4 or IPv6 address held in a
 * sockaddr_storage. Every family other than AF_INET6 is handled as AF_INET.
 */
#include "server/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

void SetIPv6AnyAddress(sockaddr_storage* address) {
  // Zeroing everything leaves the any address with port 0.
  std::memset(address, 0, sizeof *address);
  address->ss_family = AF_INET6;
}

void SetIPv4AnyAddress(sockaddr_storage* address) {
  std::memset(address, 0, sizeof *address);
  address->ss_family = AF_INET;
}

socklen_t AddressLength(const sockaddr_storage* address) {
  return address->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

void ClearAddress(sockaddr_storage* address) {
  const sa_family_t family = address->ss_family;
  std::memset(address, 0, sizeof *address);
  address->ss_family = family;
}

void SetAddressPort(sockaddr_storage* address, int port) {
  // The port is cut to 16 bits: 70000 is stored as 4464.
  const auto networkPort = htons(static_cast<uint16_t>(port));
  if (address->ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(address)->sin6_port = networkPort;
  } else {
    reinterpret_cast<sockaddr_in*>(address)->sin_port = networkPort;
  }
}

int AddressPort(const sockaddr_storage* address) {
  return ntohs(address->ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6*>(address)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

void AddressHostText(const sockaddr_storage* address, socklen_t length, char* out,
                     std::size_t size) {
  // NI_NUMERICHOST gives the numeric form without a name lookup. `length` must suit the family, as
  // AddressLength gives.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(address), length, out,
                  static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST) != 0) {
    // On failure the fallback text is written, truncated to `size`.
    std::snprintf(out, size, "%s", "<<unknown>>");
  }
}
