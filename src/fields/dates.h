// Dates of the field model: parsing date texts, normalising broken-down
// times, and the UTC calendar in the proleptic Gregorian reckoning.
//
// A date text is day/month/year, split at its two slashes (day and month of
// at most 2 characters, the year of at most 4), or, without slashes, 6 or 8
// digits DDMMYY or DDMMYYYY. Each part must be a number as strtod reads it
// (only digits without slashes). Years 0 to 69 mean 2000 to 2069, 70 to 99
// mean 1970 to 1999, and other years stand as written. Texts longer than
// 127 characters are cut there first (and the cut logged).
//
// All conversions here are UTC, without time zone or daylight saving, except
// SecondsSince1970Local and AddSeconds, which are local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

inline constexpr int64_t kSecondsPerDay = 86400;

// The broken-down date of a date text, time of day 0, normalised; none when
// the text is not a date, or when normalising it changes its day, month or
// year (31/02/2020, 00/01/2020, 29/02/2023 and the years 100 to 1969 are
// refused).
std::optional<std::tm> ParseDate(const char* text);

// The broken-down date of a date text as written: tm_mday the day, tm_mon the
// month - 1, tm_year the year since 1900 (after the two-digit rule), time of
// day 0, neither normalised nor checked; none when the text is not a date.
std::optional<std::tm> ParseDateParts(const char* text);

// Seconds from 1970-01-01 00:00:00 UTC to the broken-down time. Years since
// 1900 below 70 first get 100 added (1900..1969 mean 2000..2069). Fields
// outside their range carry into the next larger one either way (61 seconds
// are a minute and a second; month -1 is December of the year before; day 0
// is the last day of the month before). `*time` is replaced by the UTC
// broken-down form of the result, or by all zeros and the result -1 (all
// bits set) when the result has no year that fits a broken-down time.
int64_t NormaliseTime(std::tm* time);

// Clamps tm_mon to 0..11, then tm_mday to 1..the length of that month
// (February has 29 days in Gregorian leap years of tm_year + 1900).
void ClampDate(std::tm* date);

// mktime of `*time` minus mktime of 1970-01-01 00:00:00, both local time;
// 0 for no time.
int64_t SecondsSince1970Local(const std::tm* time);

// Moves `*time` by `seconds` in local time: 1, with `*time` replaced by the
// local broken-down form of its mktime value + seconds; 0 when mktime of the
// time fails (or there is no time), `*time` unchanged.
int32_t AddSeconds(std::tm* time, int32_t seconds);

namespace qvcs {

// The UTC broken-down form (weekday and day of the year included) of a count
// of seconds since 1970; none when its year does not fit tm_year.
std::optional<std::tm> UtcBrokenDown(int64_t seconds);

}  // namespace qvcs
