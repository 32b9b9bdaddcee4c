// The log of a long-running service (the relay, the archive server): one
// line per event on standard error.
//
// Each line starts with the UTC time to the millisecond and the program's
// name and a colon, and is written with a single write(2), so lines of
// concurrent requests never interleave. Callers pass only what is safe to
// show: never payload bytes, never passwords, never a whole secret (a
// session key or a conversation identifier is shown by its first
// characters), and names that came from the network only through
// EscapedText, so that no caller can write a line of its own into the log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvcs {

enum class LogLevel { kNone, kError, kInfo, kDebug };

// "none", "error", "info" or "debug"; none for another text.
std::optional<LogLevel> ParseLogLevel(std::string_view text);

// Writes one line "<time> <program>: <text>" when `level` is not above
// `configured`; a text too long for a line is cut, its line end kept.
void ServiceLog(const char* program, LogLevel configured, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void ServiceLogV(const char* program, LogLevel configured, LogLevel level, const char* format,
                 va_list args) __attribute__((format(printf, 4, 0)));

// `text` with every byte below 0x20, 0x7F and the backslash written as
// "\xNN" (the backslash as "\\"): printable, on one line, and unambiguous.
std::string EscapedText(std::string_view text);

// The first four hex digits of a secret key and an ellipsis ("1a2b..."):
// enough to tell sessions apart in a log, too little to act in one.
std::string KeyPrefix(uint32_t key);

}  // namespace qvcs
