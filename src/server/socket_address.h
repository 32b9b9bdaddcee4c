// Socket addresses of the server side, held in a sockaddr_storage.
#pragma once

#include <sys/socket.h>

#include <cstddef>

// The IPv6 any address (family AF_INET6, everything else 0), or the IPv4
// one (AF_INET).
void SetIPv6AnyAddress(sockaddr_storage* address);
void SetIPv4AnyAddress(sockaddr_storage* address);

// The length of an address of its family: that of sockaddr_in6 (28) for
// AF_INET6, else that of sockaddr_in (16).
socklen_t AddressLength(const sockaddr_storage* address);

// Clears the port and the host part, keeping the family.
void ClearAddress(sockaddr_storage* address);

// Sets the port (host order in, network order stored) of an IPv4 or IPv6
// address, and reads it back.
void SetAddressPort(sockaddr_storage* address, int port);
int AddressPort(const sockaddr_storage* address);

// The numeric text of the address's host part into `out` of `size` bytes,
// or "<<unknown>>" when it cannot be formed.
void AddressHostText(const sockaddr_storage* address, socklen_t length, char* out,
                     std::size_t size);
