// How long an exchange with the relay may take to connect, and how long it
// may stall.
//
// Every exchange gives up when no connection to the relay is made within the
// connect timeout, or when no byte moves either way for the stall limit
// (a relay that accepts and never answers, a path that drops silently). The
// defaults are 30 and 120 seconds; the registry values
// "ConnectTimeoutSeconds" and "StallTimeoutSeconds" under the relay key
// (platform/registry.h) replace them with a whole number of seconds from 1
// to 86400 (any other value is ignored). The registry is read once.
#pragma once

#include <cstdint>

namespace qvcs {

inline constexpr int32_t kDefaultConnectTimeoutSeconds = 30;
inline constexpr int32_t kDefaultStallTimeoutSeconds = 120;
inline constexpr char kConnectTimeoutValue[] = "ConnectTimeoutSeconds";
inline constexpr char kStallTimeoutValue[] = "StallTimeoutSeconds";

struct ExchangeLimits {
  int32_t connectSeconds = kDefaultConnectTimeoutSeconds;
  int32_t stallSeconds = kDefaultStallTimeoutSeconds;
};

// The limits in force: the registry's values where they are valid.
const ExchangeLimits& CurrentExchangeLimits();

// Forgets the limits read, so the registry is read again (used by tests).
void ResetExchangeLimits();

}  // namespace qvcs
