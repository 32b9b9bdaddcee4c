// Tests and conversions of decimal texts used by the field model and the
// tag validator.
#pragma once

#include <cstdint>

// An optional minus sign followed by decimal digits up to the end gives the
// number (negated after the sign; beyond the 32-bit range it saturates as
// atoi does). Any other character anywhere, an absent or an empty text
// give 0.
int32_t ParseIntStrict(const char* text);

// 1 when strtod consumes the whole text (leading white space allowed; an
// empty text counts), else 0; 0 for an absent text.
int32_t IsNumberText(const char* text);
