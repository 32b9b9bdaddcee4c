/*
 * Converts between date texts, broken-down times and counts of seconds since 1970. SplitDate cuts
 * a text into its parts, ParseDateParts turns them into numbers, and ParseDate normalises a copy
 * and refuses the date if its day, month or year moved. The UTC arithmetic runs in 64 bits through
 * DaysFromCivil and CivilFromDays, which count years from 1 March. Only SecondsSince1970Local and
 * AddSeconds use the C library's local time.
 */
#include "fields/dates.h"

#include <climits>
#include <string>
#include <string_view>

#include "app/logging/strings.h"
#include "fields/number_text.h"
#include "platform/numeric.h"

namespace {

// Division and remainder rounding towards minus infinity, so that values
// below a field's range borrow from the next larger field.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(int64_t year, int month0) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month0 counts from 0, so 1 is February; 2024 gives 29 and 1900 gives 28, being divisible by
  // 100 but not by 400.
  return month0 == 1 && IsLeapYear(year) ? 29 : kLengths[month0];
}

// Days from 1970-01-01 to year-month-day (month 1..12), proleptic
// Gregorian, for any year whose count of days fits 64 bits.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the year.
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  // Day of the March-based year: 1 March maps month 3 to 0, giving 0; 1 January maps month 1 to
  // 10, giving (1530 + 2) / 5 = 306.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 days make 400 years; 1970-01-01 is day 719468 counted this way, so it gives 0.
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;
};

Civil CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  // Year within the 400-year era, 0..399; the three divisions take out the leap days so that day
  // 1460, the last of a 4-year cycle, stays in year 3.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

// The day, month and year texts of a date text, cut at 127 characters.
struct DateTexts {
  std::string day, month, year;
};

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<DateTexts> SplitDate(const char* text) {
  if (text == nullptr) return std::nullopt;
  char scratch[128];
  CopyStringBounded(scratch, text, sizeof scratch);
  const std::string_view s(scratch);
  DateTexts parts;
  const std::size_t first = s.find('/');
  if (first != std::string_view::npos) {
    const std::size_t second = s.find('/', first + 1);
    if (second == std::string_view::npos || s.find('/', second + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    parts = {std::string(s.substr(0, first)), std::string(s.substr(first + 1, second - first - 1)),
             std::string(s.substr(second + 1))};
    if (parts.day.size() > 2 || parts.month.size() > 2 || parts.year.size() > 4) {
      return std::nullopt;
    }
  } else {
    // DDMMYY or DDMMYYYY, digits only.
    if ((s.size() != 6 && s.size() != 8) || !AllDigits(s)) return std::nullopt;
    parts = {std::string(s.substr(0, 2)), std::string(s.substr(2, 2)), std::string(s.substr(4))};
  }
  for (const std::string* part : {&parts.day, &parts.month, &parts.year}) {
    if (IsNumberText(part->c_str()) == 0) return std::nullopt;
  }
  return parts;
}

}  // namespace

namespace qvcs {

std::optional<std::tm> UtcBrokenDown(int64_t seconds) {
  // Flooring keeps earlier times right: -1 is day -1 at second 86399, that is 1969-12-31 23:59:59.
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t secondOfDay = seconds - days * kSecondsPerDay;
  const Civil civil = CivilFromDays(days);
  if (civil.year - 1900 < INT_MIN || civil.year - 1900 > INT_MAX) return std::nullopt;
  std::tm tm{};
  tm.tm_sec = static_cast<int>(secondOfDay % 60);
  tm.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  tm.tm_hour = static_cast<int>(secondOfDay / 3600);
  tm.tm_mday = civil.day;
  tm.tm_mon = civil.month - 1;
  tm.tm_year = static_cast<int>(civil.year - 1900);
  tm.tm_wday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(civil.year, 1, 1));
  return tm;
}

}  // namespace qvcs

std::optional<std::tm> ParseDateParts(const char* text) {
  const std::optional<DateTexts> parts = SplitDate(text);
  if (!parts) return std::nullopt;
  const int32_t year = Atoi32(parts->year.c_str());
  std::tm date{};
  date.tm_mday = Atoi32(parts->day.c_str());
  date.tm_mon = Atoi32(parts->month.c_str()) - 1;
  // Two-digit years: 0..69 are 2000..2069, 70..99 are 1970..1999.
  date.tm_year = year < 70 ? year + 100 : year < 100 ? year : year - 1900;
  return date;
}

std::optional<std::tm> ParseDate(const char* text) {
  const std::optional<std::tm> parsed = ParseDateParts(text);
  if (!parsed) return std::nullopt;
  std::tm date = *parsed;
  // Normalising carries out-of-range fields, so 31/02/2020 becomes 2 March and fails the
  // comparison below; years 100 to 1969 have 100 added to tm_year and fail it too.
  if (NormaliseTime(&date) == -1) return std::nullopt;
  if (date.tm_mday != parsed->tm_mday || date.tm_mon != parsed->tm_mon ||
      date.tm_year != parsed->tm_year) {
    return std::nullopt;
  }
  return date;
}

int64_t NormaliseTime(std::tm* time) {
  if (time == nullptr) return -1;
  if (time->tm_year < 70) time->tm_year += 100;
  // Months fold into years first so that a tm_mon of -1 or 13 borrows or carries: tm_year 120 with
  // tm_mon -1 is 1439 months, year 2019, month0 11.
  const int64_t monthsSince1900 = int64_t{time->tm_year} * 12 + time->tm_mon;
  const int64_t year = 1900 + FloorDiv(monthsSince1900, 12);
  const int64_t month0 = FloorMod(monthsSince1900, 12);
  // Day, hour, minute and second are added as plain counts, so day 0 is the day before the 1st and
  // 25 hours carry into the next day.
  const int64_t days = DaysFromCivil(year, month0 + 1, 1) + time->tm_mday - 1;
  const int64_t seconds = days * kSecondsPerDay + int64_t{time->tm_hour} * 3600 +
                          int64_t{time->tm_min} * 60 + time->tm_sec;
  const std::optional<std::tm> normalised = qvcs::UtcBrokenDown(seconds);
  *time = normalised.value_or(std::tm{});
  return normalised ? seconds : -1;
}

void ClampDate(std::tm* date) {
  if (date == nullptr) return;
  if (date->tm_mon < 0) date->tm_mon = 0;
  if (date->tm_mon > 11) date->tm_mon = 11;
  // The month is clamped first because the day's upper bound depends on it.
  const int length = MonthLength(int64_t{date->tm_year} + 1900, date->tm_mon);
  if (date->tm_mday < 1) date->tm_mday = 1;
  if (date->tm_mday > length) date->tm_mday = length;
}

int64_t SecondsSince1970Local(const std::tm* time) {
  if (time == nullptr) return 0;
  std::tm copy = *time;
  std::tm epoch{};
  epoch.tm_mday = 1;
  epoch.tm_year = 70;
  epoch.tm_isdst = -1;
  // Both values come from mktime in the local zone, so the zone offset cancels; tm_isdst -1 lets
  // mktime decide daylight saving for the epoch, while the copy keeps the caller's flag.
  return int64_t{std::mktime(&copy)} - int64_t{std::mktime(&epoch)};
}

int32_t AddSeconds(std::tm* time, int32_t seconds) {
  if (time == nullptr) return 0;
  std::tm copy = *time;
  const std::time_t start = std::mktime(&copy);
  if (start == static_cast<std::time_t>(-1)) return 0;
  // Adding to time_t crosses day, month and year boundaries; localtime_r then gives the local
  // fields of the result.
  const std::time_t moved = start + seconds;
  std::tm local{};
  if (localtime_r(&moved, &local) == nullptr) return 0;
  *time = local;
  return 1;
}
