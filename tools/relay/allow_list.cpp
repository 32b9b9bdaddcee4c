/*
 * Parses allow-list entries and filters a target's resolved addresses against them. AddAllowEntry
 * turns one text into a kind (any, loopback, one address, one name) with an optional port, and
 * stores each address in IPv6 form with IPv4 mapped as ::ffff:a.b.c.d. ResolveAllowedServer first
 * checks whether any entry for the port could admit the target. It then resolves the name and
 * keeps every address when a name entry matches, or else only those AddressAdmitted accepts after
 * the same IPv4 mapping.
 */
#include "allow_list.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

namespace qvcs::relay {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An IPv4 or IPv6 literal as an IPv6 address (IPv4 mapped).
bool ParseAddress(const std::string& text, in6_addr* out) {
  // The mapped form puts 0xff in bytes 10 and 11 and the IPv4 address in bytes 12 to 15, the same
  // layout AsIpv6 builds, so memcmp compares both alike.
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(out, 0, sizeof *out);
    out->s6_addr[10] = 0xff;
    out->s6_addr[11] = 0xff;
    std::memcpy(&out->s6_addr[12], &v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

bool ParsePort(std::string_view text, uint16_t* port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: empty text, trailing characters and 0 are refused, which keeps
  // 0 free to mean every port.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

bool IsLoopback(const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  // An IPv4 loopback address arrives mapped, so any 127.x.x.x shows as byte 12 equal to 127.
  return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

in6_addr AsIpv6(const ServerAddress& address) {
  in6_addr out{};
  if (address.storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    out.s6_addr[10] = 0xff;
    out.s6_addr[11] = 0xff;
    std::memcpy(&out.s6_addr[12], &v4->sin_addr, 4);
  } else {
    // Any family other than AF_INET is read as IPv6; ResolveAllowedServer only passes addresses it
    // has filtered to those two families.
    out = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
  }
  return out;
}

bool PortMatches(const AllowEntry& entry, int32_t port) {
  return entry.port == 0 || entry.port == port;
}

// The first entry for the port that admits the address ends the search. Name entries never admit
// here, as they are settled before resolution.
bool AddressAdmitted(const AllowList& list, const in6_addr& address, int32_t port) {
  for (const AllowEntry& entry : list.entries) {
    if (!PortMatches(entry, port)) continue;
    switch (entry.kind) {
      case AllowEntry::Kind::kAny: return true;
      case AllowEntry::Kind::kLoopback:
        if (IsLoopback(address)) return true;
        break;
      case AllowEntry::Kind::kAddress:
        if (std::memcmp(&entry.address, &address, sizeof address) == 0) return true;
        break;
      case AllowEntry::Kind::kName: break;
    }
  }
  return false;
}

struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

AllowList DefaultAllowList() {
  AllowList list;
  // A default-built entry is kLoopback with port 0, so it admits loopback on every port.
  list.entries.push_back(AllowEntry{});
  return list;
}

int32_t AddAllowEntry(AllowList* list, std::string_view text) {
  AllowEntry entry;
  std::string_view host = text;
  // "[v6]:port", "[v6]", "host:port"; a bare IPv6 literal has several colons.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return -1;
    const std::string_view rest = host.substr(close + 1);
    // After ']' only nothing or ":port" is allowed; "[::1]:" fails because an empty port does not
    // parse.
    if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1), &entry.port))) {
      return -1;
    }
    host = host.substr(1, close - 1);
    if (!ParseAddress(std::string(host), &entry.address)) return -1;
    entry.kind = AllowEntry::Kind::kAddress;
    list->entries.push_back(entry);
    return 0;
  }
  // Exactly one colon means host:port; two or more, as in "::1", mean a bare IPv6 literal with no
  // port.
  if (const std::size_t colon = host.find(':');
      colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    if (!ParsePort(host.substr(colon + 1), &entry.port)) return -1;
    host = host.substr(0, colon);
  }
  if (host.empty()) return -1;
  const std::string lower = Lower(host);
  if (lower == "any") {
    entry.kind = AllowEntry::Kind::kAny;
  } else if (lower == "loopback") {
    entry.kind = AllowEntry::Kind::kLoopback;
  } else if (ParseAddress(lower, &entry.address)) {
    entry.kind = AllowEntry::Kind::kAddress;
  } else {
    // Anything that is not a keyword or an address literal is taken as a host name of letters,
    // digits, '-', '.' and '_'; for example, "archive.lan:3002" becomes a kName entry for that
    // port.
    const bool nameChars = std::all_of(lower.begin(), lower.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
    if (!nameChars) return -1;
    entry.kind = AllowEntry::Kind::kName;
    entry.name = lower;
  }
  list->entries.push_back(entry);
  return 0;
}

Outcome ResolveAllowedServer(const AllowList& list, const std::string& name, int32_t port,
                             std::vector<ServerAddress>* addresses) {
  addresses->clear();
  const std::string lower = Lower(name);
  // byName means an entry for this port names the host; byAddress means some non-name entry for
  // this port could still match a resolved address.
  bool byName = false;
  bool byAddress = false;
  for (const AllowEntry& entry : list.entries) {
    if (!PortMatches(entry, port)) continue;
    if (entry.kind == AllowEntry::Kind::kName) {
      byName = byName || entry.name == lower;
    } else {
      byAddress = true;
    }
  }
  // No lookup is made here, because no entry could admit the target.
  if (!byName && !byAddress) return Outcome::kNotAllowed;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // AI_NUMERICSERV, with the port as decimal text, keeps getaddrinfo from looking up a service
  // name.
  if (getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0) return Outcome::kUnresolved;
  // From here on, the list is freed on every return path.
  const std::unique_ptr<addrinfo, AddrInfoFree> owner(found);

  for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
    // Only IPv4 and IPv6 results that fit in sockaddr_storage are copied.
    if ((info->ai_family != AF_INET && info->ai_family != AF_INET6) ||
        info->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    ServerAddress address;
    std::memcpy(&address.storage, info->ai_addr, info->ai_addrlen);
    address.length = info->ai_addrlen;
    if (byName || AddressAdmitted(list, AsIpv6(address), port)) addresses->push_back(address);
  }
  return addresses->empty() ? Outcome::kNotAllowed : Outcome::kOk;
}

}  // namespace qvcs::relay
