// Field values in a row buffer: set from text, read back as text or number,
// and raw access.
//
// `row` is the caller's buffer of one document; it must hold every field of
// the table at its `offset` (see table_definition.h). Failures of the text
// setters are logged through LogMessage, naming the field as the caller did
// and the table's name as the document:
//   "Could not find field %s in document %s to set its value"
//   "Unable to set field %s in document %s as >%s< does not appear to be a valid date"
//   "Unable to set field %s in document %s as >%s< as it is too long"
//   "Unable to set field %s in document %s as >%s< is not valid UTF-8"
//   "Unable to set field %s in document %s as >%s< is out of range"
//   "Unknown FieldType for field %s in document %s"
// Text values never pass their field's `size`: a value and its terminator
// take at most `size` bytes. Numbers and dates take the 4 or 8 bytes of
// their type at the offset; a definition gives them that room (the table
// file reader always does).
#pragma once

#include <cstdint>

#include "fields/table_definition.h"

// The last second a date field holds, as its first 4 bytes are read back
// (unsigned): 2106-02-07 06:28:15 UTC.
inline constexpr int64_t kLastFieldDate = UINT32_MAX;

// Sets the field named `fieldName` from `text`: 0, or -1 (logged, except
// for an absent argument) with the row unchanged. By type:
//   1..4      atoi of the text (32-bit)     5..7, 12  strtoul, base 10 (32-bit)
//   8         atof of the text
//   9         the text, cut to maxLength bytes and to size - 1 (the cut logged)
//   10        a date text (dates.h) as seconds since 1970 in the first 4 bytes,
//             the other 4 left as they are; an empty text zeroes all 8 bytes;
//             a date after 2106-02-07 06:28:15 UTC, which 32 bits cannot hold,
//             is refused as not a date
//   13        atof of the text x: (x * 100 +- 0.000001) truncated towards zero
//             (- for a negative x * 100); refused when that does not fit 32 bits
//   14        the text, refused when longer than maxLength bytes or size - 1
//   15        the UTF-8 text, refused when not UTF-8, longer than maxLength
//             characters, or with its terminator longer than size bytes
//   others    (11 included) refused
int32_t SetFieldFromText(const TableDefinition* table, const char* fieldName, uint8_t* row,
                         const char* text);

// Sets fields from `list`: zero-terminated entries "name:value", ended by an
// empty entry; each is split at its first colon and set with
// SetFieldFromText. 0, or -1 at the first entry that fails (logged;
// "SetRowColumnValuesFromStringList:Missing colon" for one without a colon,
// "SetRowColumnValuesFromStringList:Unable to duplicate large string for
// deposit to table %s" when its name cannot be copied); the fields set
// before it keep their new values.
int32_t SetRowColumnValuesFromStringList(const TableDefinition* table, uint8_t* row,
                                         const char* list);

// The value of the field at `index` as text in `buffer`: "%d", "%u",
// "%.12G" for doubles (GetFieldAsFixedText: "%f"), "%.2f" of the count / 100
// for type 13, and "%d/%m/%Y" of the UTC date of the first 4 bytes (an
// unsigned count of seconds) for types 10 and 11. The text's length, or the
// length + 1 when it does not fit below `capacity` (the buffer left empty).
// Text types (9, 14, 15) copy the field's bytes up to their terminator or
// `size`, cut to fit min(capacity, size) (the cut logged), and give 0.
// -1 for bad arguments (no table, row or buffer, an index out of range, a
// capacity of 1 or less) or a type outside 1..15.
int32_t GetFieldAsText(const TableDefinition* table, int32_t index, const uint8_t* row,
                       char* buffer, int32_t capacity);
int32_t GetFieldAsFixedText(const TableDefinition* table, int32_t index, const uint8_t* row,
                            char* buffer, int32_t capacity);

// The UTC date of the 8-byte value of a type 10 or 11 field written with
// strftime `format`: the characters written, 0 when they do not fit. -1,
// with the buffer left empty, for another type, bad arguments (as above,
// or no format), or a value that has no calendar date (negative, or beyond
// any representable year).
int32_t FormatDateField(const TableDefinition* table, int32_t index, const uint8_t* row,
                        const char* format, char* buffer, int32_t capacity);

// The 8-byte value of a type 10 or 11 field; -1 for other types; 0 for bad
// arguments.
int64_t GetDateField(const TableDefinition* table, int32_t index, const uint8_t* row);

// The value as a signed 32-bit integer: types 1..7 and 12 as stored; type 8
// truncated towards zero when within -2147483648..2147483647, else 0; type 13
// the count / 100 truncated towards zero; 0 for every other type and for bad
// arguments.
int32_t GetFieldInt(const TableDefinition* table, int32_t index, const uint8_t* row);

// The value as an extended-precision number: types 1..4 signed, 5..7 and 12
// unsigned, 8 the double, 13 the count / 100; 0 for other types and for bad
// arguments.
long double GetFieldNumber(const TableDefinition* table, int32_t index, const uint8_t* row);

// Raw access at the field's offset: `size` bytes copied in or out, 4 bytes
// written, or 8 bytes written (low half first). 0, or -1 for no table, row
// or data, an index out of range, or a negative size.
int32_t SetFieldRaw(const TableDefinition* table, int32_t index, uint8_t* row, const void* data);
int32_t GetFieldRaw(const TableDefinition* table, int32_t index, const uint8_t* row, void* data);
int32_t SetFieldInt32(const TableDefinition* table, int32_t index, uint8_t* row, int32_t value);
int32_t SetField64(const TableDefinition* table, int32_t index, uint8_t* row, uint32_t low,
                   uint32_t high);
