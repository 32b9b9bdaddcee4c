// Decimal conversions with the results of a C library whose long is 32 bits.
//
// Options, ini values and relay answers are read "as by atoi" or "as by
// strtoul"; scripts rely on the 32-bit outcomes (saturation, wrap-around),
// which a 64-bit long would change.
#pragma once

#include <cstdint>

// As atoi: leading white space, an optional sign, then digits. A value
// beyond the 32-bit range saturates at INT32_MAX or INT32_MIN; text without
// digits gives 0.
int32_t Atoi32(const char* text);

// As strtoul in base 10: leading white space, an optional sign, then digits.
// A minus sign negates the value modulo 2^32 (so "-1" is 4294967295); a value
// above 4294967295 gives 4294967295 whatever its sign; no digits give 0.
// When `end` is given it receives the first character not converted (the
// start of the text when there were no digits).
uint32_t Strtoul32(const char* text, const char** end = nullptr);

// As strtoul in base 16, by the same rules: white space, a sign, an optional
// "0x" or "0X", then hexadecimal digits of either case.
uint32_t Strtoul32Hex(const char* text);
