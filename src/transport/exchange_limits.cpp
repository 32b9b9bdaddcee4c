/*
 * Reads the relay's connect and stall timeouts from the registry on the first call and caches them
 * until ResetExchangeLimits. Each value that is missing or invalid keeps its default.
 */
#include "transport/exchange_limits.h"

#include <optional>
#include <string>

#include "platform/quantity.h"
#include "platform/registry.h"

namespace qvcs {

namespace {

std::optional<ExchangeLimits> limits;

int32_t SecondsFromRegistry(const char* name, int32_t fallback) {
  const std::optional<std::string> value = ReadRegistryString(kRelayRegistryKey, name);
  int64_t seconds = 0;
  // Only a number from 1 to 86400 is taken, so the narrowing cast keeps its value.
  if (!value || !ParseNumber(*value, 1, 86400, &seconds)) return fallback;
  return static_cast<int32_t>(seconds);
}

}  // namespace

const ExchangeLimits& CurrentExchangeLimits() {
  if (!limits) {
    limits.emplace();
    // The fallback is the default that emplace has just set.
    limits->connectSeconds = SecondsFromRegistry(kConnectTimeoutValue, limits->connectSeconds);
    limits->stallSeconds = SecondsFromRegistry(kStallTimeoutValue, limits->stallSeconds);
  }
  return *limits;
}

void ResetExchangeLimits() { limits.reset(); }

}  // namespace qvcs
