// Process-wide settings of a run, read by every layer.
//
// The front end fills them from the options and the ini file before anything
// else happens; the writers and the archive operations only read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Name that prefixes console error lines; none makes ReportError use the
// error box instead.
extern const char* programName;

// 0: quiet; non-zero: progress lines; above 1: detailed traces too.
extern int32_t debugLevel;

// The text log file of option -l, or none.
extern std::optional<std::string> logFileName;

// Option -n: with a tag file, the BLOB file name is the decimal handle of a
// stored BLOB; without one, the BLOB is stored alone and its handle printed.
extern int32_t handleMode;

// Option -v: validate the tag file on the server instead of adding.
extern int32_t validateOnly;

// Option -x: how many validation passes may follow a failed operation.
extern int32_t retryCount;

// Back to the values at process start (used by tests).
void ResetProcessSettings();
