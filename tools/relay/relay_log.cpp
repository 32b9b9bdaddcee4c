#include "relay_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace qvcs::relay {

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  if (text == "none") return LogLevel::kNone;
  if (text == "error") return LogLevel::kError;
  if (text == "info") return LogLevel::kInfo;
  if (text == "debug") return LogLevel::kDebug;
  return std::nullopt;
}

void RelayLog(LogLevel configured, LogLevel level, const char* format, ...) {
  if (level == LogLevel::kNone || level > configured) return;
  const int savedErrno = errno;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);

  // The time stamp and the prefix take 45 characters, so only the message
  // itself can be cut; the line end is always kept.
  char line[1024];
  std::size_t used = std::strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S", &utc);
  used += static_cast<std::size_t>(std::snprintf(line + used, sizeof line - used,
                                                 ".%03dZ qvcs-relay: ", static_cast<int>(millis)));
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(line + used, sizeof line - 1 - used, format, args);
  va_end(args);
  if (written > 0) used = std::min(used + static_cast<std::size_t>(written), sizeof line - 2);
  line[used++] = '\n';
  // A log line that cannot be written is dropped; the relay goes on.
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line, used);
  errno = savedErrno;
}

}  // namespace qvcs::relay
