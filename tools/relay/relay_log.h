// The relay's log: one line per event on standard error, written by the
// services' shared log (app/logging/service_log.h) as "qvcs-relay:".
#pragma once

#include "app/logging/service_log.h"

namespace qvcs::relay {

using qvcs::LogLevel;
using qvcs::ParseLogLevel;

// Writes one line when `level` is not above `configured`.
void RelayLog(LogLevel configured, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qvcs::relay
