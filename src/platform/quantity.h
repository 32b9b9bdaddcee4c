// Numbers, sizes and durations as the services' options and config files
// write them, by one set of rules:
//
//   number    decimal digits, a leading '-' where negatives are allowed;
//             nothing else (no blanks, no '+', no base prefix)
//   size      a number of bytes, or of K, M or G (1024, 1024^2, 1024^3;
//             either case): "512M", "64k", "1000"
//   duration  a number of seconds, also with "s" behind it, or of
//             milliseconds with "ms" behind it: "30", "30s", "250ms"
//
// Each parser takes the bounds the value must lie in (after scaling) and
// gives false, leaving its output alone, for text outside the rules or a
// value outside the bounds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace qvcs {

bool ParseNumber(std::string_view text, int64_t low, int64_t high, int64_t* out);
bool ParseByteSize(std::string_view text, uint64_t low, uint64_t high, uint64_t* out);
bool ParseDuration(std::string_view text, std::chrono::milliseconds low,
                   std::chrono::milliseconds high, std::chrono::milliseconds* out);

}  // namespace qvcs
