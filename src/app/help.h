// sorvenel --help and sorvenel --version.
//
// The help is the whole of what a user sets and reads: every option, ini
// key, registry value and environment variable, and every exit code. The
// short usage text of a usage error stays as it is (app/options.h).
#pragma once

#include <cstdint>

// The version of this build.
extern const char* const kSorvenelVersion;

// Write the help, or "sorvenel <version>" and libcurl's version, on
// standard output. Both give 0.
int32_t PrintHelp();
int32_t PrintVersion();
