// Local validation of tag texts against a table definition.
//
// A tag text is lines "Name:value" (a line ends at a line feed; a carriage
// return before it is dropped; lines without a colon are skipped). The
// report is either
//   "VALID:1:No problems"                     (no line end) when nothing failed, or
//   "VALID:0:Tags invalid\r\n" then "<field>:<message>\r\n" per failure.
// The report never grows past kTagReportMax characters: failure lines that
// would pass it are dropped, the verdict stays. Every failure is also logged
// as "AddValidateFailMessage:<table>:<field>:<message>".
//
// Failure messages:
//   "Field does not exist"                  a line names no field (the line's name is printed)
//   "Required but not present"              a required field has no line, or only a blank value
//   "Not an integer"                        types 1..7, 12: not [-]d{0,10} between blanks
//   "Value out of min/max range"            a range-bound field outside its FieldRange
//   "Not a floating point number"           types 8, 13: not a strtod number
//   "Invalid date"                          type 10: not a date text, a year before 1970, or
//                                           a day outside 1970-01-01..2106-02-07
//   "Day of the month is invalid"           with the date check: normalising moved the day,
//   "Month is invalid"                      ... else the month,
//   "Year is invalid"                       ... else the year
//   "Value is longer than maximum length"   types 9, 14 (bytes) and 15 (characters)
//   "Value is not valid UTF-8: (61 FF 00 )" type 15; at most the first 60 bytes,
//                                           with the terminator when shorter
//   "Field type unknown or unsupported"     type 11, or outside 1..15
//
// Range bounds (a field flagged kFieldRangeBound): types 1..4 atoi of the
// value against minInt..maxInt signed, 5..7 strtoul against them unsigned
// (type 12 is never range-bound); 8 and 13 the number against
// minReal - 0.000001..maxReal + 0.000001 (13 as a decimal value, not in
// hundredths); text lengths and dates (seconds since 1970, UTC) against
// minInt..maxInt.
//
// One failure ends the check of a value, so a value gives at most one line;
// the exception is a too-long text checked without the stop (by
// ValidateFieldValue), whose range check still follows. The caller's text is
// only read, never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fields/table_definition.h"

inline constexpr std::size_t kTagReportMax = 9999;

// Value check modes of ValidateFieldValue.
//   0: a blank value is valid for integers, reals and dates.
//   1: a blank value of a required field fails "Required but not present";
//      a blank integer is then checked as an integer text (and its range).
//   2: as 1 for a required field; a value that passes is checked as in mode 0.
// Any other mode is taken as 0.
inline constexpr int32_t kCheckBlankValid = 0;
inline constexpr int32_t kCheckRequired = 1;
inline constexpr int32_t kCheckRequiredThenBlankValid = 2;

// ValidateTagsWithOptions with both options off.
int32_t ValidateTags(const TableDefinition* table, const FieldRange* ranges, const char* text,
                     std::string* report);

// Checks every line of `text` against `table` (with `ranges`, one per field)
// and writes the report: 1 when nothing failed, 0 when something failed,
// -1 for an absent argument (the report untouched). With `useLabels`,
// failure lines of values name the field by its label (or name when it has
// none); "Field does not exist" names the line's own name and the closing
// "Required but not present" lines name fields by name. With `checkDates`,
// dates that normalising moves are refused. Blank values of required fields
// are reported once, after the last line, in field order; a later line of a
// field replaces what an earlier one told about its presence.
int32_t ValidateTagsWithOptions(const TableDefinition* table, const FieldRange* ranges,
                                const char* text, std::string* report, int32_t useLabels,
                                int32_t checkDates);

// Checks one value of the field at `index` in `mode`, both options off and
// without the stop at a too-long text, adding failure lines to `report`
// through AddValidateFailMessage. 1 valid; 0 when the value failed (its line
// added, unless the report was full) or for an absent argument or an index
// out of range (nothing added).
int32_t ValidateFieldValue(const TableDefinition* table, const FieldRange* ranges, int32_t index,
                           const char* value, int32_t mode, std::string* report, int32_t* failed);

// Adds the failure line "<field>:<message>\r\n". The first failure of a run
// (`*failed` 0) sets `*failed` to 1 and replaces the report with
// "VALID:0:Tags invalid\r\n". Logged even when the line is dropped because
// the report would pass kTagReportMax characters. Does nothing when an
// argument is absent.
void AddValidateFailMessage(const TableDefinition* table, std::string* report, const char* field,
                            const char* message, int32_t* failed);

// What a caller that holds a table gets for one tag text.
struct TagCheck {
  int32_t result = -1;  // 1 valid, 0 invalid, -1 no text
  std::string report;   // exactly as ValidateTagsWithOptions writes it
};

// Validates `text` against `table` and its own ranges (a table without
// ranges, or with fewer than its fields, has zero bounds for the rest).
TagCheck CheckTagText(const TableDefinition& table, const char* text, bool useLabels = false,
                      bool checkDates = false);
