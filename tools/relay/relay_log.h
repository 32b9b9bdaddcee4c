// The relay's log: one line per event on standard error.
//
// Each line starts with the UTC time to the millisecond and "qvcs-relay:",
// and is written with a single write(2), so lines of concurrent requests
// never interleave. Callers pass only what is safe to show: never payload
// bytes, never passwords, never a whole conversation identifier (which is
// what admits a client to a conversation).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvcs::relay {

enum class LogLevel { kNone, kError, kInfo, kDebug };

// "none", "error", "info" or "debug"; none for another text.
std::optional<LogLevel> ParseLogLevel(std::string_view text);

// Writes one line when `level` is not above `configured`.
void RelayLog(LogLevel configured, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qvcs::relay
