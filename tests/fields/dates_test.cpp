/*
 * Checks the date helpers against fixed cases and against the C library. ParseDate must accept
 * only real calendar dates in its slash and digit-only forms, with two-digit years windowed into
 * 1970..2069, while ParseDateParts gives the written fields raw. NormaliseTime is compared with
 * timegm on random out-of-range records, then on its edge cases: years before 1970, months below
 * January and values that cannot be carried. ClampDate and the local-time helpers are checked
 * last, the latter under a fixed POSIX time zone set and restored around each body.
 */
#include "fields/dates.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "fields/table_builder.h"

namespace {

struct Ymd {
  int year, month, day;
};

// tm_year counts from 1900 and tm_mon from 0, so tm_year 124 and tm_mon 1 become 2024 and 2; an
// empty record stays empty, so a refused parse compares as nullopt.
std::optional<Ymd> YmdOf(const std::optional<std::tm>& tm) {
  if (!tm) return std::nullopt;
  return Ymd{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday};
}

TEST(ParseDate, AcceptsOnlyCalendarDatesItCanReadBack) {
  const struct {
    const char* text;
    std::optional<Ymd> date;
  } cases[] = {
      {"29/02/2024", Ymd{2024, 2, 29}},
      {"29/02/2023", std::nullopt},
      {"31/04/2024", std::nullopt},
      {"31/02/2020", std::nullopt},
      {"00/01/2020", std::nullopt},
      {"01/00/2020", std::nullopt},
      {"01/13/2020", std::nullopt},
      {"29/02/2000", Ymd{2000, 2, 29}},
      {"29/02/2100", std::nullopt},
      {"1/2/24", Ymd{2024, 2, 1}},
      // Two-digit years: 00..69 are 2000..2069, 70..99 are 1970..1999.
      {"01/01/00", Ymd{2000, 1, 1}},
      {"31/12/69", Ymd{2069, 12, 31}},
      {"01/01/70", Ymd{1970, 1, 1}},
      {"31/12/99", Ymd{1999, 12, 31}},
      // Written years before 1970 would be read a century later.
      {"01/01/1950", std::nullopt},
      {"31/12/1969", std::nullopt},
      {"01/01/1970", Ymd{1970, 1, 1}},
      {"31/12/9999", Ymd{9999, 12, 31}},
      // Without slashes: DDMMYY or DDMMYYYY, digits only.
      {"010124", Ymd{2024, 1, 1}},
      {"31129", std::nullopt},
      {"01011999", Ymd{1999, 1, 1}},
      {"01013050", Ymd{3050, 1, 1}},
      {"0101202", std::nullopt},
      {"01010.24", std::nullopt},
      {"0101 024", std::nullopt},
      {"+1012024", std::nullopt},
      {"2024-01-02", std::nullopt},
      // With slashes: two of them, parts of at most 2, 2 and 4 characters,
      // each a number.
      {"1/2/3/4", std::nullopt},
      {"01/2024", std::nullopt},
      {"001/01/2024", std::nullopt},
      {"01/001/2024", std::nullopt},
      {"01/01/20245", std::nullopt},
      {"a/01/2024", std::nullopt},
      {"01/01/24x", std::nullopt},
      {"", std::nullopt},
  };
  // The ASSERT on has_value stops the case before c.date is read when only one side holds a date.
  for (const auto& c : cases) {
    const std::optional<Ymd> got = YmdOf(ParseDate(c.text));
    ASSERT_EQ(got.has_value(), c.date.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->year, c.date->year) << c.text;
      EXPECT_EQ(got->month, c.date->month) << c.text;
      EXPECT_EQ(got->day, c.date->day) << c.text;
    }
  }
  EXPECT_FALSE(ParseDate(nullptr));
}

TEST(ParseDate, GivesTheNormalisedRecordWithWeekdayAndTimeOfDayZero) {
  const std::optional<std::tm> date = ParseDate("01/02/2024");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->tm_wday, 4);  // a Thursday
  // Zero-based day of the year: the 31 days of January come before 1 February, giving 31.
  EXPECT_EQ(date->tm_yday, 31);
  EXPECT_EQ(date->tm_hour + date->tm_min + date->tm_sec, 0);
}

TEST(ParseDateParts, GivesTheDateAsWrittenWithoutNormalising) {
  const struct {
    const char* text;
    int mday, mon, year;
  } cases[] = {
      {"31/02/2020", 31, 1, 120}, {"00/00/2020", 0, -1, 120}, {"1/1/5", 1, 0, 105},
      {"01/01/75", 1, 0, 75},     {"01/01/1950", 1, 0, 50},   {"01011999", 1, 0, 99},
  };
  // "31/02/2020" stays day 31 of month 1 (February) in year 120 instead of rolling into March;
  // "1/1/5" becomes year 105 through the two-digit window, while the written "1950" gives 50,
  // which NormaliseTime would read as 2050.
  for (const auto& c : cases) {
    const std::optional<std::tm> parts = ParseDateParts(c.text);
    ASSERT_TRUE(parts) << c.text;
    EXPECT_EQ(parts->tm_mday, c.mday) << c.text;
    EXPECT_EQ(parts->tm_mon, c.mon) << c.text;
    EXPECT_EQ(parts->tm_year, c.year) << c.text;
  }
  // Only two parts, with no year, give no record.
  EXPECT_FALSE(ParseDateParts("31/02"));
  EXPECT_FALSE(ParseDateParts(nullptr));
}

// The proleptic Gregorian count against the C library's UTC conversion, for
// fields inside and outside their ranges, over two million years.
TEST(NormaliseTime, AgreesWithTheCLibrarysUtcConversion) {
  // A fixed seed makes the 200000 cases the same on every run, and the streamed fields of `before`
  // name the failing input.
  std::mt19937 random(20240229);
  auto in = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int i = 0; i < 200000; ++i) {
    std::tm ours{};
    // Years start at tm_year 70 because years before 1970 are read a century later, where timegm
    // would disagree; half the cases stay below 2200 and half spread far beyond.
    ours.tm_year = i % 2 == 0 ? in(70, 300) : in(70, 2000000);
    // Fields run past both ends of their ranges, so carries and borrows between every unit are
    // compared.
    ours.tm_mon = in(-30, 40);
    ours.tm_mday = in(-40, 80);
    ours.tm_hour = in(-30, 50);
    ours.tm_min = in(-100, 200);
    ours.tm_sec = in(-100, 200);
    std::tm theirs = ours;
    // NormaliseTime rewrites `ours`, so the input is kept for the failure message.
    const std::tm before = ours;
    const int64_t expected = timegm(&theirs);
    ASSERT_EQ(NormaliseTime(&ours), expected)
        << before.tm_year << " " << before.tm_mon << " " << before.tm_mday << " " << before.tm_hour
        << " " << before.tm_min << " " << before.tm_sec;
    // Both sides must also leave the same normalised record, weekday and day of year included.
    ASSERT_EQ(ours.tm_year, theirs.tm_year);
    ASSERT_EQ(ours.tm_mon, theirs.tm_mon);
    ASSERT_EQ(ours.tm_mday, theirs.tm_mday);
    ASSERT_EQ(ours.tm_hour, theirs.tm_hour);
    ASSERT_EQ(ours.tm_min, theirs.tm_min);
    ASSERT_EQ(ours.tm_sec, theirs.tm_sec);
    ASSERT_EQ(ours.tm_wday, theirs.tm_wday);
    ASSERT_EQ(ours.tm_yday, theirs.tm_yday);
  }
}

TEST(NormaliseTime, ReadsYearsBefore1970ACenturyLater) {
  std::tm tm{};
  tm.tm_mday = 1;
  tm.tm_year = 50;
  EXPECT_EQ(NormaliseTime(&tm), UtcSeconds(2050, 1, 1));
  // tm_year 50 is written back as 150, the year 2050.
  EXPECT_EQ(tm.tm_year, 150);
}

TEST(NormaliseTime, CarriesMonthsBelowJanuaryIntoTheYearBefore) {
  std::tm tm{};
  tm.tm_mday = 1;
  tm.tm_mon = -1;
  tm.tm_year = 120;
  EXPECT_EQ(NormaliseTime(&tm), UtcSeconds(2019, 12, 1));
  // Month -1 of 2020 borrows a year: December (11) of 2019 (119).
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_year, 119);
}

TEST(NormaliseTime, ADateWithoutABrokenDownYearGivesAllBitsSetAndZeros) {
  std::tm tm{};
  tm.tm_mday = 1;
  tm.tm_mon = INT_MAX;
  tm.tm_year = INT_MAX;
  EXPECT_EQ(NormaliseTime(&tm), -1);
  EXPECT_EQ(tm.tm_year, 0);
  EXPECT_EQ(tm.tm_mday, 0);
  EXPECT_EQ(NormaliseTime(nullptr), -1);
}

TEST(ClampDate, ClampsTheMonthThenTheDayToThatMonth) {
  const struct {
    int mon, mday, year;
    int wantMon, wantMday;
  } cases[] = {
      {13, 31, 124, 11, 31}, {1, 30, 124, 1, 29}, {1, 30, 123, 1, 28}, {1, 29, 200, 1, 28},
      {1, 29, 100, 1, 29},   {-3, 0, 124, 0, 1},  {3, 31, 124, 3, 30},
  };
  // {13, 31, 124} clamps to December (11) and keeps 31; {1, 30} gives 29 in 2024 and 28 in 2023;
  // {1, 29, 200} gives 28 because 2100 is no leap year, while 2000 keeps 29; {-3, 0} becomes
  // January 1; {3, 31} becomes April 30.
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_mon = c.mon;
    tm.tm_mday = c.mday;
    tm.tm_year = c.year;
    ClampDate(&tm);
    EXPECT_EQ(tm.tm_mon, c.wantMon);
    EXPECT_EQ(tm.tm_mday, c.wantMday);
  }
}

// Runs `body` with the time zone `zone`, then restores the process's own.
template <typename Body>
void InTimeZone(const char* zone, Body body) {
  const char* old = std::getenv("TZ");
  // The string getenv points to may change once setenv runs, so its value is copied first.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", zone, 1);
  // tzset makes the C library read TZ again; without it the local conversions could keep the
  // earlier zone.
  tzset();
  body();
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    // With no TZ before, it is removed rather than set, so the process goes back to its default
    // zone.
    unsetenv("TZ");
  }
  tzset();
}

TEST(LocalTime, CountsAndMovesTimesInTheLocalZone) {
  // POSIX form: one hour east of UTC, summer time from the last Sunday of March at 02:00 to the
  // last Sunday of October at 03:00.
  InTimeZone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    // -1 lets the library decide whether summer time applies.
    tm.tm_isdst = -1;
    // Local midnight of 2 January against local midnight of 1 January 1970.
    EXPECT_EQ(SecondsSince1970Local(&tm), UtcSeconds(2024, 1, 2));

    // 01:30 CET plus one hour is 03:30 CEST on the night the clocks go on.
    tm.tm_mon = 2;
    // 31 March 2024 is the last Sunday of March, when 02:00 jumps to 03:00, so 01:30 plus 3600
    // seconds lands at 03:30 with tm_isdst 1; AddSeconds returns 1 on success.
    tm.tm_mday = 31;
    tm.tm_hour = 1;
    tm.tm_min = 30;
    EXPECT_EQ(AddSeconds(&tm, 3600), 1);
    EXPECT_EQ(tm.tm_hour, 3);
    EXPECT_EQ(tm.tm_min, 30);
    EXPECT_EQ(tm.tm_isdst, 1);

    // A record no time count can stand for makes AddSeconds return 0 and leave the year as it was.
    std::tm unreachable{};
    unreachable.tm_year = INT_MAX;
    unreachable.tm_mon = INT_MAX;
    unreachable.tm_mday = INT_MAX;
    EXPECT_EQ(AddSeconds(&unreachable, 1), 0);
    EXPECT_EQ(unreachable.tm_year, INT_MAX);
  });
}

}  // namespace
