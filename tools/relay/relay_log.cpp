/*
 * Passes the relay's printf-style log calls to the shared service log under the name "qvcs-relay".
 */
#include "relay_log.h"

#include <cstdarg>

namespace qvcs::relay {

void RelayLog(LogLevel configured, LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ServiceLogV("qvcs-relay", configured, level, format, args);
  va_end(args);
}

}  // namespace qvcs::relay
