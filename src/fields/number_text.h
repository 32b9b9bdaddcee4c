// Tests and conversions of value texts used by the field model, the tag
// validator and the table file reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// An optional minus sign followed by decimal digits up to the end gives the
// number (negated after the sign; beyond the 32-bit range it saturates as
// atoi does). Any other character anywhere, an absent or an empty text
// give 0.
int32_t ParseIntStrict(const char* text);

// 1 when strtod consumes the whole text (leading white space allowed; an
// empty text counts), else 0; 0 for an absent text.
int32_t IsNumberText(const char* text);

namespace qvcs {

// Empty, or white space only (space, \t, \n, \v, \f, \r).
bool IsBlank(std::string_view text);

// The text without leading and trailing spaces and tabs.
std::string_view TrimSpacesAndTabs(std::string_view text);

// A number as strtod reads it, followed by nothing but white space; none
// for anything else.
std::optional<double> RealOf(const char* text);

}  // namespace qvcs
