/*
 * Leveled logging on standard error for the service side. ParseLogLevel maps four exact words to
 * levels. ServiceLog and ServiceLogV drop a message above the configured level and write one
 * UTC-timestamped line in a single write call. EscapedText and KeyPrefix shape values for such
 * lines.
 */
#include "app/logging/service_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace qvcs {

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  if (text == "none") return LogLevel::kNone;
  if (text == "error") return LogLevel::kError;
  if (text == "info") return LogLevel::kInfo;
  if (text == "debug") return LogLevel::kDebug;
  return std::nullopt;
}

void ServiceLogV(const char* program, LogLevel configured, LogLevel level, const char* format,
                 va_list args) {
  // A message at level kNone is never written, whatever the configured level.
  if (level == LogLevel::kNone || level > configured) return;
  const int savedErrno = errno;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // For example, a time of 12.345 seconds past the epoch gives seconds 12 and millis 345, printed
  // as ".345Z".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);

  char line[2048];
  std::size_t used = std::strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S", &utc);
  used += static_cast<std::size_t>(std::snprintf(line + used, sizeof line - used,
                                                 ".%03dZ %s: ", static_cast<int>(millis), program));
  // The clamp keeps two bytes free, so the newline always fits even when the prefix was cut.
  used = std::min(used, sizeof line - 2);
  const int written = std::vsnprintf(line + used, sizeof line - 1 - used, format, args);
  if (written > 0) used = std::min(used + static_cast<std::size_t>(written), sizeof line - 2);
  line[used++] = '\n';
  // A log line that cannot be written is dropped; the service goes on.
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line, used);
  // errno is restored, so the caller's error code survives the logging.
  errno = savedErrno;
}

void ServiceLog(const char* program, LogLevel configured, LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ServiceLogV(program, configured, level, format, args);
  va_end(args);
}

std::string EscapedText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string KeyPrefix(uint32_t key) {
  char text[16];
  // Only the upper 16 bits are shown: 0x12345678 prints as "1234...".
  std::snprintf(text, sizeof text, "%04x...", static_cast<unsigned>(key >> 16));
  return text;
}

}  // namespace qvcs
