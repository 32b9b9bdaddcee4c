// Which servers the relay forwards to.
//
// An open relay would let anyone who reaches it open TCP connections from
// the relay's host to anywhere, so every target is checked before a
// connection is attempted. An entry is one of
//
//   any             every server
//   loopback        addresses 127.0.0.0/8 and ::1 (the default list)
//   192.0.2.7       one address (IPv6 as 2001:db8::7 or [2001:db8::7])
//   archive.lan     one host name, compared without regard to case
//
// each optionally followed by ":port" (IPv6 in brackets then), which limits
// it to that port. A name entry admits every address its name resolves to;
// the other entries are matched against the resolved addresses, so a name
// that resolves to loopback passes the default list.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace qvcs::relay {

struct AllowEntry {
  enum class Kind { kAny, kLoopback, kAddress, kName };
  Kind kind = Kind::kLoopback;
  std::string name;    // kName, in lower case
  in6_addr address{};  // kAddress; an IPv4 address as ::ffff:a.b.c.d
  uint16_t port = 0;   // 0: every port
};

struct AllowList {
  std::vector<AllowEntry> entries;
};

// The list holding "loopback" alone.
AllowList DefaultAllowList();

// Appends the entry `text`. 0, or -1 (list unchanged) when it is malformed.
int32_t AddAllowEntry(AllowList* list, std::string_view text);

// One address to connect to.
struct ServerAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Resolves `name` and keeps the addresses the list admits for `port`.
// kOk with at least one address; kNotAllowed when none is admitted (no name
// is looked up when no entry could admit it); kUnresolved when the name
// does not resolve.
Outcome ResolveAllowedServer(const AllowList& list, const std::string& name, int32_t port,
                             std::vector<ServerAddress>* addresses);

}  // namespace qvcs::relay
