// Where a server runs: the login service's answer for an environment, a
// server type and an access name (message 6683).
//
// The request carries the three texts; the reply ("C0 I L D-1") a lookup
// status, then, when it is 0, the server's port and name. The front end
// asks for the archive server ("VeZevedod") of the environment and access
// name its -a value names, and connects to the answer instead of the
// configured server, which was the login service's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/status_text.h"

// The environment of a lookup value without a colon.
inline constexpr char kDefaultEnvironment[] = "Live";

// The server name, with its port in `*port`; an answer without a name gives
// the empty name and port 0. None on failure, with loginLastError: 2 for a
// port output of none, 12 without a login service, a transport failure (1,
// 4) or the service's reply status, the lookup status (17: "Environment not
// found"), 4 for a short reply, 1 when the name cannot be held. The
// relay's connection identifier of the answer stays in force for the
// archive connection that follows.
std::optional<std::string> QvCSFindServer(const char* environment, const char* type,
                                          const char* access, int32_t* port);

struct LookupTarget {
  std::string environment;
  std::string access;
};

// Splits a lookup value at its first colon into environment and access
// name ("Test:Write:2" gives "Test" and "Write:2"); without a colon the
// environment is "Live" and the whole value the access name.
LookupTarget SplitLookupTarget(const char* value);
